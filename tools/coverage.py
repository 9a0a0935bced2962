#!/usr/bin/env python3
"""Line and function coverage of the library folders, run by hand (not in CI).

    python3 tools/coverage.py                 build, run the suite, report
    python3 tools/coverage.py --no-build      run the suite again in the existing build
    python3 tools/coverage.py --report-only   report from the counters already there
    python3 tools/coverage.py --report-only --file readers/tiff/svs_raw_reader.cpp
                                              the lines of one file no test runs

Steps:
 1. configures and builds BUILD (default build/coverage) without sanitizers,
    unoptimised, with gcc's --coverage (no compiler cache: a cached object
    would carry another tree's counter file names);
 2. clears the counters and runs the suite as tools/test.sh does: every test
    on the best processor path, then the whole-pipeline labels on path 0,
    each test program under the X display wrapper;
 3. reads every library object's counters with gcov (JSON), folds the
    copies of a header or template function that several objects hold into
    one (executed when any copy ran), and prints per library folder the
    functions and lines executed, then the functions no test executes
    (file:line name), then the files with the most unexecuted lines.

Everything is also written to BUILD/coverage.json (folders, every function
with its count, every file's executed and unexecuted lines), which --file
and other scripts read.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["app", "outputs", "readers", "engine", "jpeg", "j2k", "tiff", "platform",
           "primitives/core", "primitives/image", "primitives/j2k", "primitives/jpeg",
           "primitives/resample", "primitives/rotate", "primitives/vector"]


def folder_of(rel):
    """The library folder a source path (relative to the root) belongs to."""
    for folder in sorted(FOLDERS, key=len, reverse=True):
        if rel.startswith(folder + "/"):
            return folder
    return None


def generic_path_labels():
    out = subprocess.run(["bash", "-c", "source tools/suite_labels.sh && echo \"$generic_path_labels\""],
                         cwd=ROOT, capture_output=True, text=True, check=True)
    return out.stdout.strip()


def build(build_dir, jobs):
    flags = "--coverage"
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    "-DVQ_SANITIZER=", "-DVQ_BUILD_BENCH=OFF",
                    "-DCMAKE_CXX_COMPILER_LAUNCHER=", "-DCMAKE_C_COMPILER_LAUNCHER=",
                    "-DCMAKE_CXX_FLAGS=" + flags, "-DCMAKE_C_FLAGS=" + flags,
                    "-DCMAKE_EXE_LINKER_FLAGS=" + flags, "-DCMAKE_SHARED_LINKER_FLAGS=" + flags],
                   check=True)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs)], check=True)


def run_suite(build_dir, jobs):
    for dirpath, _, files in os.walk(build_dir):
        for f in files:
            if f.endswith(".gcda"):
                os.remove(os.path.join(dirpath, f))
    wrap = ["bash", os.path.join(ROOT, "tools", "with-xvfb.sh"), "ctest", "--output-on-failure", "-j", str(jobs)]
    env = dict(os.environ)
    env.pop("VQ_MAX_PATH", None)
    print("== The whole suite on the best processor path", flush=True)
    first = subprocess.run(wrap, cwd=build_dir, env=env).returncode
    print("== Whole-pipeline and primitive labels on path 0", flush=True)
    env["VQ_MAX_PATH"] = "0"
    second = subprocess.run(wrap + ["-L", "^(%s)$" % generic_path_labels()], cwd=build_dir, env=env).returncode
    if first or second:
        print("(some tests failed; their coverage is counted as far as they ran)", flush=True)


def gcov_json(build_dir, gcnos):
    out = subprocess.run(["gcov", "--json-format", "--stdout", "--demangled-names"] + gcnos, cwd=build_dir,
                         capture_output=True, text=True)
    return [json.loads(doc) for doc in out.stdout.splitlines() if doc.strip().startswith("{")]


def collect(build_dir, jobs):
    """{rel: {"lines": {n: count}, "functions": {(line, col): [name, count]}}} over the library objects."""
    gcnos = []
    for dirpath, dirs, files in os.walk(build_dir):
        rel_dir = os.path.relpath(dirpath, build_dir)
        if rel_dir.split(os.sep)[0] in ("tests", "bench", "_deps", "Testing"):
            dirs[:] = []
            continue
        gcnos += [os.path.join(dirpath, f) for f in files if f.endswith(".gcno")]
    chunks = [gcnos[i:i + 20] for i in range(0, len(gcnos), 20)]
    files = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for docs in pool.map(lambda c: gcov_json(build_dir, c), chunks):
            for doc in docs:
                cwd = doc.get("current_working_directory", build_dir)
                for f in doc.get("files", []):
                    path = os.path.normpath(os.path.join(cwd, f["file"]))
                    if not path.startswith(ROOT + os.sep):
                        continue
                    rel = os.path.relpath(path, ROOT)
                    if folder_of(rel) is None:
                        continue
                    entry = files.setdefault(rel, {"lines": {}, "functions": {}})
                    for ln in f.get("lines", []):
                        n = ln["line_number"]
                        entry["lines"][n] = entry["lines"].get(n, 0) + ln.get("count", 0)
                    for fn in f.get("functions", []):
                        key = (fn["start_line"], fn.get("start_column", 0))
                        name = fn.get("demangled_name", fn["name"])
                        old = entry["functions"].get(key)
                        if old is None:
                            entry["functions"][key] = [name, fn["execution_count"]]
                        else:
                            # Instantiations of one template: the shortest name, counts summed.
                            old[0] = min(old[0], name, key=len)
                            old[1] += fn["execution_count"]
    return files


def summarise(files):
    folders = {f: {"functions": 0, "functions_run": 0, "lines": 0, "lines_run": 0} for f in FOLDERS}
    unrun = []
    for rel, entry in files.items():
        s = folders[folder_of(rel)]
        s["lines"] += len(entry["lines"])
        s["lines_run"] += sum(1 for c in entry["lines"].values() if c > 0)
        for (line, _), (name, count) in entry["functions"].items():
            s["functions"] += 1
            if count > 0:
                s["functions_run"] += 1
            else:
                unrun.append((rel, line, name))
    return folders, sorted(unrun)


def pct(a, b):
    return "%5.1f%%" % (100.0 * a / b) if b else "   - "


def report(build_dir, top):
    data = json.load(open(os.path.join(build_dir, "coverage.json")))
    folders = data["folders"]
    print("%-22s %17s %8s %19s %8s" % ("folder", "functions run", "", "lines run", ""))
    tot = {"functions": 0, "functions_run": 0, "lines": 0, "lines_run": 0}
    for f in FOLDERS:
        s = folders[f]
        for k in tot:
            tot[k] += s[k]
        print("%-22s %8d / %6d %s %9d / %7d %s" % (f, s["functions_run"], s["functions"],
              pct(s["functions_run"], s["functions"]), s["lines_run"], s["lines"], pct(s["lines_run"], s["lines"])))
    print("%-22s %8d / %6d %s %9d / %7d %s" % ("all", tot["functions_run"], tot["functions"],
          pct(tot["functions_run"], tot["functions"]), tot["lines_run"], tot["lines"], pct(tot["lines_run"], tot["lines"])))
    print("\n== Library functions no test executes (%d)" % len(data["unrun"]))
    for rel, line, name in data["unrun"]:
        print("%s:%d %s" % (rel, line, name))
    print("\n== The %d files with the most unexecuted lines" % top)
    by_file = sorted(data["files"].items(), key=lambda kv: -len(kv[1]["unexecuted"]))
    for rel, entry in by_file[:top]:
        print("%6d of %6d  %s" % (len(entry["unexecuted"]), len(entry["unexecuted"]) + len(entry["executed"]), rel))


def ranges(numbers):
    out, start, prev = [], None, None
    for n in numbers:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            out.append("%d" % start if start == prev else "%d-%d" % (start, prev))
            start = prev = n
    if start is not None:
        out.append("%d" % start if start == prev else "%d-%d" % (start, prev))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "coverage"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--no-build", action="store_true", help="use the existing build as it is")
    ap.add_argument("--report-only", action="store_true", help="neither build nor run: report the counters there")
    ap.add_argument("--top", type=int, default=10, help="how many files to list by unexecuted lines")
    ap.add_argument("--file", help="print the unexecuted lines and functions of this file (relative to the root)")
    args = ap.parse_args()
    build_dir = os.path.abspath(args.build)
    out_path = os.path.join(build_dir, "coverage.json")
    if args.file:
        data = json.load(open(out_path))
        entry = data["files"].get(args.file)
        if entry is None:
            sys.exit("no library object holds %s" % args.file)
        print("unexecuted lines: " + ", ".join(ranges(entry["unexecuted"])))
        for rel, line, name in data["unrun"]:
            if rel == args.file:
                print("%d %s" % (line, name))
        return
    if not args.report_only:
        if not args.no_build:
            if not shutil.which("gcov"):
                sys.exit("gcov is missing (Debian: gcc)")
            build(build_dir, args.jobs)
        run_suite(build_dir, args.jobs)
    files = collect(build_dir, args.jobs)
    folders, unrun = summarise(files)
    with open(out_path, "w") as f:
        json.dump({"folders": folders, "unrun": unrun,
                   "files": {rel: {"executed": sorted(n for n, c in e["lines"].items() if c > 0),
                                   "unexecuted": sorted(n for n, c in e["lines"].items() if c == 0),
                                   "functions": sorted([line, name, count] for (line, _), (name, count)
                                                       in e["functions"].items())}
                             for rel, e in sorted(files.items())}}, f)
    report(build_dir, args.top)


if __name__ == "__main__":
    main()
