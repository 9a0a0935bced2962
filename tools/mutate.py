#!/usr/bin/env python3
"""Mutation testing of the library folders, run by hand (not in CI).

A mutant is one small change to one source line that the tests execute: a
relational operator changed, a constant or an index moved by one, the
operands of a binary operator swapped, a condition negated or a statement
removed. The tool applies one mutant at a time to a source tree, rebuilds
what the change touches in a build of its own, runs the tests that cover the
folder and records whether a test caught the mutant (and which), whether it
survived or whether it did not build. The source file is restored after
every mutant, also on Ctrl-C or SIGTERM (and at the next start, should the
tool have been killed outright).

Two builds, each in a directory of its own. The coverage build runs the
tests once, unmutated, to find the lines they execute:

    cmake -S . -B build/cover -G Ninja -DCMAKE_BUILD_TYPE=Debug \\
          -DVQ_SANITIZER= -DVQ_SHARED_LIBS=ON -DVQ_BUILD_BENCH=OFF \\
          -DCMAKE_CXX_FLAGS=--coverage -DCMAKE_C_FLAGS=--coverage \\
          -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage

The mutation build has neither coverage nor sanitizers and links the
libraries as shared objects, so a mutant costs the recompile of one file and
the relink of one library (no program), and optimises lightly so the tests
run fast:

    cmake -S . -B build/mutate -G Ninja -DCMAKE_BUILD_TYPE=Debug \\
          -DVQ_SANITIZER= -DVQ_SHARED_LIBS=ON -DVQ_BUILD_BENCH=OFF \\
          "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g"

Mutations change the source tree they run in, so parallel runs each take a
checkout of their own (git worktree add --detach DIR) with its own build, and
share the coverage file (--cover). "run --all-lines" samples among all lines
of the folder instead (so some mutants land on lines no test runs).

Steps:

    tools/mutate.py cover   --build build/cover
        runs the folders' labels and e2e once, unmutated, and keeps the lines
        each test run executed (gcov's JSON per object) and the tests that
        fail unmutated (left out of every mutant's run) in BUILD/mutate-cover.json
    tools/mutate.py run     --build build/mutate --cover build/cover/mutate-cover.json \\
                            --shared --folder engine --count 40 --seed 1 --out results.jsonl
        samples COUNT mutants among the executed lines of each folder with the
        seed and records each as one JSON line in OUT (appended, so a run can
        stop and go on; mutants already in OUT are skipped)
    tools/mutate.py tests   --build build/cover [--out tests.json]
        runs every test alone, each writing its coverage data to a tree of its
        own, and keeps for each source file the tests that ran any of its code;
        "run --tests tests.json" then runs for a mutant of a .cpp file only
        those tests (the folder's labels first, then e2e, then any other test
        that ran the file; a test that never runs a file's code cannot see a
        change to it) and ends a stage that takes far longer than its tests
        took unmutated as "timeout" (a test the mutant made hang)
    tools/mutate.py report  results.jsonl [--notes notes.txt]
        prints caught / survived / did not build / equivalent per folder and
        the survival rate, and lists the survivors; NOTES holds lines
        "ID equivalent: why" for survivors that cannot change any output

Folders are the library folders (app, outputs, readers, engine, jpeg, j2k,
tiff, platform, primitives/core, primitives/image, ...). A folder's tests
are the CTest labels declared under the mirroring tests/ folder (tests/engine
for engine, ...) plus e2e; --labels replaces that list. A mutant runs first
the folder's own labels, then e2e if those pass, each with --stop-on-failure
and a time limit per stage (--timeout), and only the tests whose program the
mutant rebuilt (every test of the stage with --shared). A test that hangs is
ended by CTest's own limit and catches the mutant; a stage that runs out of
--timeout leaves the mutant "timeout", counted apart.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["app", "outputs", "readers", "engine", "jpeg", "j2k", "tiff", "platform",
           "primitives/core", "primitives/image", "primitives/j2k", "primitives/jpeg",
           "primitives/resample", "primitives/rotate", "primitives/vector"]
SOURCE_EXT = (".cpp", ".h", ".inc")
BACKUP_SUFFIX = ".mutate-orig"
# gcov counter record tags (arcs, interval, power-of-two, ... time profiler).
COUNTER_TAGS = {0x01A10000 + (i << 17) for i in range(10)}


# ---------------------------------------------------------------- labels ---

def folder_labels(src, folder):
    """CTest labels declared under tests/FOLDER (its mirror)."""
    labels = []
    base = os.path.join(src, "tests", folder)
    for dirpath, _, files in os.walk(base):
        if "CMakeLists.txt" not in files:
            continue
        text = open(os.path.join(dirpath, "CMakeLists.txt")).read()
        text = re.sub(r"#.*", "", text)
        for m in re.finditer(r"\bLABELS\s+([^)\n]*)", text):
            for word in m.group(1).split():
                if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", word) and word not in labels:
                    labels.append(word)
    for word in ("fuzz", "SOURCES", "PROPERTIES", "TIMEOUT"):
        if word in labels:
            labels.remove(word)
    return labels


def test_key(name):
    """A test's name without the comment gtest adds to a value-parameterised
    test ("  # GetParam() = ..."): for a parameter printed as the bytes of an
    object that comment holds addresses, which differ from one listing to the
    next, so two listings of one test agree only without it."""
    return name.split("  # GetParam() = ")[0]


def label_regex(labels):
    return "^(" + "|".join(labels) + ")$"


def list_tests(build, labels):
    """{test name: program path} for the tests carrying any of the labels
    (every test for None)."""
    return {name: program for name, (_, program) in numbered_tests(build, labels).items()}


_TEST_LISTS = {}


def numbered_tests(build, labels=None):
    """{test name: (CTest number, program path)}, for the labels or for all.
    The list is read once per build (a mutant adds no test)."""
    if build not in _TEST_LISTS:
        out = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True)
        try:
            _TEST_LISTS[build] = json.loads(out.stdout)
        except json.JSONDecodeError:
            return {}
    data = _TEST_LISTS[build]
    tests = {}
    for number, t in enumerate(data.get("tests", []), start=1):
        names = [p["value"] for p in t.get("properties", []) if p.get("name") == "LABELS"]
        test_labels = set(names[0]) if names else set()
        if labels is not None and not test_labels & set(labels):
            continue
        command = t.get("command") or []
        tests[test_key(t["name"])] = (number, command[0] if command else "")
    return tests


# ---------------------------------------------------------------- mutants ---

def code_mask(line):
    """True for each character of the line that is code (not a string,
    character literal or comment)."""
    mask = [True] * len(line)
    i, n = 0, len(line)
    while i < n:
        c = line[i]
        if line.startswith("//", i):
            for j in range(i, n):
                mask[j] = False
            break
        if line.startswith("/*", i):
            end = line.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for j in range(i, end):
                mask[j] = False
            i = end
            continue
        raw = re.match(r'R"([^(\s]*)\(', line[i:]) if c == "R" and (i == 0 or not line[i - 1].isalnum()) else None
        if raw:
            end = line.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            for j in range(i, end):
                mask[j] = False
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and line[j] != c:
                j += 2 if line[j] == "\\" else 1
            for k in range(i, min(j + 1, n)):
                mask[k] = False
            i = j + 1
            continue
        i += 1
    return mask


def in_code(mask, start, end):
    return all(mask[start:end])


SIMPLE = r"[A-Za-z_][A-Za-z0-9_]*(?:(?:\.|->|::)[A-Za-z_][A-Za-z0-9_]*)*(?:\(\))?|\d+[uUlL]*"
RELATIONAL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}


def matching_paren(line, open_at):
    depth = 0
    for i in range(open_at, len(line)):
        if line[i] == "(":
            depth += 1
        elif line[i] == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def mutants_of_line(line):
    """(operator, new line) for every mutant of one source line."""
    stripped = line.strip()
    if not stripped or stripped.startswith(("#", "//", "/*", "*", "static_assert", "template", "using ",
                                             "namespace", "extern", "typedef", "case ")):
        return []
    if re.search(r"\bvirtual\b|\)\s*(const\s*)?(override\s*)?=\s*(0|default|delete)\s*;", stripped):
        return []
    if "constexpr" in stripped and "(" not in stripped:
        pass  # constants keep their +1/-1 mutants below
    mask = code_mask(line)
    found = []

    # Relational operator changed (the operator with a space each side, so
    # template brackets and shifts are left alone).
    for m in re.finditer(r" (<=|>=|==|!=|<|>) ", line):
        if in_code(mask, m.start(), m.end()):
            op = m.group(1)
            found.append(("relational", line[:m.start(1)] + RELATIONAL[op] + line[m.end(1):]))

    # A constant moved by one (not a digit of a name, a float or a version).
    for m in re.finditer(r"(?<![A-Za-z0-9_.])(\d+)(?![A-Za-z0-9_.xX'])", line):
        if not in_code(mask, m.start(), m.end()):
            continue
        value = int(m.group(1))
        if m.group(1).startswith("0") and len(m.group(1)) > 1:
            continue  # octal
        for delta in (1, -1):
            if value + delta < 0:
                continue
            found.append(("constant%+d" % delta, line[:m.start(1)] + str(value + delta) + line[m.end(1):]))

    # An index moved by one.
    for m in re.finditer(r"\[([^\[\]]+)\]", line):
        if in_code(mask, m.start(), m.end()) and not m.group(1).strip().isdigit() and m.start() > 0 \
                and re.match(r"[A-Za-z0-9_)\]]", line[m.start() - 1]):
            for delta in ("+ 1", "- 1"):
                found.append(("index" + delta[0] + "1",
                              line[:m.start(1)] + m.group(1) + " " + delta + line[m.end(1):]))

    # Operands of a binary operator swapped (simple operands only).
    for m in re.finditer(r"(?<![A-Za-z0-9_.>:])(" + SIMPLE + r") (-|/|%|<<|>>|<|<=|>|>=) (" + SIMPLE + r")(?![A-Za-z0-9_(\[.])",
                         line):
        if in_code(mask, m.start(), m.end()) and m.group(1) != m.group(3):
            found.append(("swap", line[:m.start()] + m.group(3) + " " + m.group(2) + " " + m.group(1) + line[m.end():]))

    # A condition negated.
    for m in re.finditer(r"\b(if|while) \(", line):
        if not in_code(mask, m.start(), m.end()):
            continue
        open_at = m.end() - 1
        close = matching_paren(line, open_at)
        if close < 0:
            continue
        cond = line[open_at + 1:close]
        if ";" in cond or (m.group(1) == "if" and cond.startswith("constexpr")):
            continue
        found.append(("negate", line[:open_at + 1] + "!(" + cond + ")" + line[close:]))

    # A statement removed: an expression statement on one line (a call, an
    # assignment, an increment), not a declaration, a return or a jump.
    if stripped.endswith(";") and stripped.count(";") == 1 and not stripped.startswith(
            ("return", "break", "continue", "goto", "throw", "}", "const ", "auto ", "static ", "constexpr ",
             "if ", "if(", "for ", "while ", "else", "do ", "switch ", "case ", "default:")):
        first = re.match(r"[A-Za-z_][A-Za-z0-9_:<>,* ]*?(?=\s*(=|\+=|-=|\*=|/=|\|=|&=|<<=|>>=|\(|\+\+|--|\.|->|\[))",
                         stripped)
        declaration = re.match(r"[A-Za-z_][A-Za-z0-9_:<>,*&]*\s+[A-Za-z_*&]", stripped)
        if (first or stripped.startswith(("++", "--"))) and not declaration:
            indent = line[:len(line) - len(line.lstrip())]
            found.append(("remove", indent + ";  // removed\n" if line.endswith("\n") else indent + ";"))
    return found


def mutant_id(path, lineno, op, text):
    return hashlib.sha1(("%s:%d:%s:%s" % (path, lineno, op, text)).encode()).hexdigest()[:10]


# ---------------------------------------------------------------- helpers ---

class Restorer:
    """Keeps the original of the mutated file and restores it on exit,
    exception or signal."""

    def __init__(self):
        self.path = None
        self.original = None
        signal.signal(signal.SIGTERM, self._signal)
        signal.signal(signal.SIGINT, self._signal)

    def _signal(self, signum, frame):
        raise KeyboardInterrupt

    def apply(self, path, new_text):
        with open(path) as f:
            self.original = f.read()
        self.path = path
        shutil.copyfile(path, path + BACKUP_SUFFIX)
        with open(path, "w") as f:
            f.write(new_text)

    def restore(self):
        if self.path is None:
            return
        with open(self.path, "w") as f:
            f.write(self.original)
        os.remove(self.path + BACKUP_SUFFIX)
        self.path = None


def restore_leftovers(src):
    """Restores files a killed run left mutated (their .mutate-orig copy)."""
    for folder in FOLDERS + ["tests"]:
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for f in files:
                if f.endswith(BACKUP_SUFFIX):
                    orig = os.path.join(dirpath, f)
                    target = orig[:-len(BACKUP_SUFFIX)]
                    shutil.copyfile(orig, target)
                    os.remove(orig)
                    print("restored %s from a previous run" % target, file=sys.stderr)


# A stage ends as a hang when the disk the build is on gets this close to
# full: a mutant that makes a test write without end would otherwise fill it
# and fail the tests of every other run on the machine.
MIN_FREE_BYTES = 8 << 30


def run_group(cmd, cwd, timeout, env=None):
    """Runs a command in its own process group; kills the group on timeout
    or when the disk runs low."""
    with tempfile.TemporaryFile(mode="w+") as log:
        proc = subprocess.Popen(cmd, cwd=cwd, stdout=log, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True, env=env)
        ended = time.time() + timeout if timeout else None
        try:
            while proc.poll() is None:
                low = shutil.disk_usage(cwd).free < MIN_FREE_BYTES
                if (ended and time.time() > ended) or low:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                    log.seek(0)
                    return -1, log.read(), "disk" if low else True
                time.sleep(1)
        except BaseException:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            raise
        log.seek(0)
        return proc.returncode, log.read(), False


def tree_bytes(path):
    total = 0
    for dirpath, _, files in os.walk(path):
        for f in files:
            try:
                total += os.lstat(os.path.join(dirpath, f)).st_blocks * 512
            except OSError:
                pass
    return total


def ctest_command(src, build, tests, jobs, stop=True, test_timeout=None):
    """ctest for the named tests only, by their numbers (a regular expression
    of some thousand names is more than CTest's matcher takes)."""
    numbers = numbered_tests(build)
    chosen = sorted(numbers[t][0] for t in tests if t in numbers)
    # Under a display of its own (the tool run through with-xvfb.sh) every
    # stage shares it; otherwise each stage starts one.
    wrap = [] if os.environ.get("DISPLAY") else ["bash", os.path.join(src, "tools", "with-xvfb.sh")]
    cmd = wrap + ["ctest", "-j", str(jobs),
           "-I", "0,0,0," + ",".join(str(n) for n in chosen), "--output-on-failure"]
    if stop:
        cmd.append("--stop-on-failure")
    if test_timeout:
        cmd += ["--timeout", str(test_timeout)]
    return cmd


def failed_tests(output):
    return re.findall(r"^\s*\d+ - (\S+) \((?:Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|"
                      r"Exception|[^)]*)\)", output, re.M)


def mtimes(paths):
    return {p: (os.path.getmtime(p) if os.path.exists(p) else None) for p in paths}


# ---------------------------------------------------------------- cover ---

def gcov_lines(build, src):
    """{source path relative to SRC: set of executed lines} from the .gcda files."""
    executed = {}
    gcdas = []
    for dirpath, _, files in os.walk(build):
        if "/tests/" in dirpath + "/" or "_deps" in dirpath:
            continue
        gcdas += [os.path.join(dirpath, f) for f in files if f.endswith(".gcda")]
    for i in range(0, len(gcdas), 50):
        chunk = gcdas[i:i + 50]
        out = subprocess.run(["gcov", "--json-format", "--stdout"] + chunk, cwd=build, capture_output=True,
                             text=True)
        for doc in out.stdout.splitlines():
            doc = doc.strip()
            if not doc.startswith("{"):
                continue
            data = json.loads(doc)
            for f in data.get("files", []):
                path = os.path.normpath(os.path.join(data.get("current_working_directory", build), f["file"]))
                if not path.startswith(src + os.sep):
                    continue
                rel = os.path.relpath(path, src)
                lines = executed.setdefault(rel, set())
                for ln in f.get("lines", []):
                    if ln.get("count", 0) > 0:
                        lines.add(ln["line_number"])
    return executed


def cmd_cover(args):
    src, build = args.src, os.path.abspath(args.build)
    labels = set(["e2e"])
    for folder in FOLDERS:
        labels.update(folder_labels(src, folder))
    for dirpath, _, files in os.walk(build):
        for f in files:
            if f.endswith(".gcda"):
                os.remove(os.path.join(dirpath, f))
    tests = list_tests(build, sorted(labels))
    started = time.time()
    rc, out, _ = run_group(ctest_command(src, build, tests, args.jobs, stop=False), build, None)
    with open(os.path.join(build, "mutate-cover.log"), "w") as f:
        f.write(out)
    failing = failed_tests(out)
    executed = gcov_lines(build, src)
    with open(os.path.join(build, "mutate-cover.json"), "w") as f:
        json.dump({"failing": failing, "seconds": time.time() - started,
                   "lines": {k: sorted(v) for k, v in executed.items()}}, f)
    print("%d tests in %.0f s, %d fail unmutated: %s" % (len(tests), time.time() - started, len(failing),
                                                         " ".join(failing)))
    print("%d source files with executed lines" % len(executed))


def gcda_executed(path):
    """True when the .gcda file holds a non-zero counter (the object ran).
    Records are tag, length in bytes, data; a counter record of all zeros is
    written with a negative length and no data."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 16  # magic, version, stamp, checksum
    while pos + 8 <= len(data):
        tag, length = struct.unpack_from("<Ii", data, pos)
        pos += 8
        if length <= 0:
            continue
        if (tag & 0xFFFF0000) in COUNTER_TAGS and any(data[pos:pos + length]):
            return True
        pos += length
    return False


def gcda_source(gcda, build, src):
    """Source path (relative to SRC) of BUILD/dir/CMakeFiles/target.dir/sub/file.cpp.gcda."""
    rel = os.path.relpath(gcda, build)
    m = re.match(r"(?:(.*)/)?CMakeFiles/[^/]+\.dir/(.*)\.gcda$", rel)
    if not m:
        return None
    path = os.path.normpath(os.path.join(src, m.group(1) or "", m.group(2).replace("__/", "../")))
    return os.path.relpath(path, src) if os.path.exists(path) else None


def header_includers(build, src):
    """{header relative to SRC: sources (relative to SRC) of the objects
    compiled with it}, from the build's recorded dependencies."""
    out = subprocess.run(["ninja", "-t", "deps"], cwd=build, capture_output=True, text=True).stdout
    includers, source = {}, None
    for line in out.splitlines():
        if not line.startswith(" "):
            obj = line.split(":", 1)[0]
            source = gcda_source(os.path.join(build, obj[:-2] + ".gcda"), build, src) if obj.endswith(".o") else None
            continue
        if source is None or not line.strip():
            continue
        path = os.path.normpath(os.path.join(build, line.strip()))
        if path.startswith(src + os.sep):
            includers.setdefault(os.path.relpath(path, src), set()).add(source)
    return includers


def cmd_tests(args):
    """Runs every test alone with a .gcda tree of its own and keeps, for each
    source file, the tests that executed any of its code."""
    src, build = args.src, os.path.abspath(args.build)
    numbers = numbered_tests(build)
    work = tempfile.mkdtemp(prefix="mutate-pertest-")
    files, seconds, failing = {}, {}, []

    def one(item):
        name, (number, _) = item
        prefix = os.path.join(work, str(number))
        env = dict(os.environ, GCOV_PREFIX=prefix)
        started = time.time()
        rc, _, _ = run_group(["ctest", "-I", "%d,%d" % (number, number)], build, None, env)
        took = time.time() - started
        ran = set()
        root = prefix + build
        for dirpath, _, names in os.walk(root):
            for f in names:
                if f.endswith(".gcda"):
                    path = os.path.join(dirpath, f)
                    rel = gcda_source(os.path.join(build, os.path.relpath(path, root)), build, src)
                    if rel and gcda_executed(path):
                        ran.add(rel)
        shutil.rmtree(prefix, ignore_errors=True)
        return name, rc, took, ran

    import concurrent.futures
    started = time.time()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for done, (name, rc, took, ran) in enumerate(pool.map(one, sorted(numbers.items())), start=1):
            seconds[name] = round(took, 2)
            if rc != 0:
                failing.append(name)
            for rel in ran:
                files.setdefault(rel, []).append(name)
            if done % 100 == 0:
                print("%d of %d tests, %.0f s" % (done, len(numbers), time.time() - started), flush=True)
    shutil.rmtree(work, ignore_errors=True)
    out = args.out or os.path.join(build, "mutate-tests.json")
    with open(out, "w") as f:
        json.dump({"files": {k: sorted(v) for k, v in files.items()}, "seconds": seconds,
                   "failing": sorted(failing)}, f)
    print("%d tests in %.0f s, %d fail unmutated: %s" % (len(numbers), time.time() - started, len(failing),
                                                         " ".join(failing)))
    print("%d source files executed by some test; written to %s" % (len(files), out))


# ---------------------------------------------------------------- run ---

def candidates(src, folder, executed):
    found = []
    for rel, lines in sorted(executed.items()):
        if not rel.startswith(folder + "/") or not rel.endswith(SOURCE_EXT):
            continue
        if folder == "primitives" or any(rel.startswith(f + "/") for f in FOLDERS if f != folder and
                                         f.startswith(folder + "/")):
            continue
        text = open(os.path.join(src, rel)).read().splitlines(keepends=True)
        skipped = literal_lines(text)
        for lineno in lines:
            if lineno - 1 >= len(text) or lineno in skipped:
                continue
            for op, new in mutants_of_line(text[lineno - 1]):
                found.append((rel, lineno, op, new))
    return found


def literal_lines(text):
    """Line numbers inside block comments and multi-line raw strings."""
    skipped = set()
    closing = None
    for number, line in enumerate(text, start=1):
        if closing is not None:
            skipped.add(number)
            if closing in line:
                closing = None
            continue
        code = line.split("//")[0]
        raw = re.search(r'R"([^(\s]*)\(', code)
        if raw and (")" + raw.group(1) + '"') not in code[raw.end():]:
            closing = ")" + raw.group(1) + '"'
        elif "/*" in code and "*/" not in code[code.index("/*"):]:
            closing = "*/"
    return skipped


def sample(found, count, rng):
    """COUNT mutants, at most one per line while lines last."""
    by_line = {}
    for m in found:
        by_line.setdefault((m[0], m[1]), []).append(m)
    keys = sorted(by_line)
    rng.shuffle(keys)
    chosen = [rng.choice(by_line[k]) for k in keys[:count]]
    return sorted(chosen, key=lambda m: (m[0], m[1]))


def build_programs(build, programs, jobs, timeout):
    targets = [os.path.relpath(p, build) for p in programs]
    return run_group(["ninja", "-j", str(jobs)] + targets, build, timeout)


def cmd_run(args):
    src, build = args.src, os.path.abspath(args.build)
    restore_leftovers(src)
    if args.all_lines:
        # Without a coverage build: every line of the folder's sources.
        executed, failing = {}, set(args.exclude or [])
        for folder in args.folder or FOLDERS:
            for dirpath, _, files in os.walk(os.path.join(src, folder)):
                for f in files:
                    if f.endswith(SOURCE_EXT):
                        rel = os.path.relpath(os.path.join(dirpath, f), src)
                        executed[rel] = set(range(1, len(open(os.path.join(dirpath, f)).readlines()) + 1))
    else:
        with open(args.cover or os.path.join(build, "mutate-cover.json")) as f:
            cover = json.load(f)
        executed = {k: set(v) for k, v in cover["lines"].items()}
        failing = {test_key(t) for t in cover["failing"]} | set(args.exclude or [])
    per_test = None
    if args.tests:
        with open(args.tests) as f:
            per_test = json.load(f)
        per_test["files"] = {k: [test_key(t) for t in v] for k, v in per_test["files"].items()}
        per_test["seconds"] = {test_key(t): v for t, v in per_test["seconds"].items()}
        per_test["failing"] = [test_key(t) for t in per_test["failing"]]
        failing |= set(per_test["failing"])
        # A header's code runs in the objects that include it.
        includers = header_includers(build, src)
    def done_ids():
        done = set()
        for path in [args.out] + (args.done or []):
            if not os.path.exists(path):
                continue
            for line in open(path):
                try:
                    done.add(json.loads(line)["id"])
                except (ValueError, KeyError):
                    pass
        return done
    folders = args.folder or FOLDERS
    plan = []
    for folder in folders:
        rng = random.Random("%s:%s" % (args.seed, folder))
        found = candidates(src, folder, executed)
        chosen = sample(found, args.count, rng)
        print("%s: %d mutants on %d %slines, %d sampled" %
              (folder, len(found), len({(m[0], m[1]) for m in found}), "" if args.all_lines else "executed ",
               len(chosen)), flush=True)
        plan.append((folder, chosen))
    # Interleave the folders so a run cut short has spread its mutants evenly.
    order = []
    for i in range(max((len(c) for _, c in plan), default=0)):
        for folder, chosen in plan:
            if i < len(chosen):
                order.append((folder, chosen[i]))
    fixed_ids = {}
    if args.recheck:
        # The survivors of earlier runs, each found again by its line's text
        # (the nearest line that reads the same) and run on this tree.
        order = []
        for path in args.recheck:
            for line in open(path):
                r = json.loads(line)
                if r["status"] != "survived" or (args.folder and r["folder"] not in args.folder):
                    continue
                text = open(os.path.join(src, r["file"])).read().splitlines(keepends=True)
                same = [n for n, t in enumerate(text, start=1) if t.strip() == r["old"]]
                if not same:
                    print("%s: %s:%d no longer reads the same" % (r["id"], r["file"], r["line"]), flush=True)
                    continue
                lineno = min(same, key=lambda n: abs(n - r["line"]))
                current = text[lineno - 1]
                new = current[:len(current) - len(current.lstrip())] + r["new"] + "\n"
                m = (r["file"], lineno, r["op"], new)
                fixed_ids[m] = r["id"]
                order.append((r["folder"], m))

    if args.reverse:
        order.reverse()
    if args.start_at:
        # A further run sharing the sample starts inside it, so that several
        # runs (with --done) meet sooner than one from each end would.
        k = int(len(order) * args.start_at)
        order = order[k:] + order[:k]
    restorer = Restorer()
    gcov_dir = tempfile.mkdtemp(prefix="mutate-gcov-")
    env = dict(os.environ, GCOV_PREFIX=gcov_dir)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1:strict_string_checks=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    try:
        for folder, (rel, lineno, op, new) in order:
            mid = fixed_ids.get((rel, lineno, op, new)) or mutant_id(rel, lineno, op, new)
            # Read anew before each mutant: another run may share the sample
            # (--done with its results, --reverse to start from the other end).
            if mid in done_ids():
                continue
            if args.deadline and time.time() > args.deadline:
                print("deadline reached", flush=True)
                break
            labels = args.labels or folder_labels(src, folder)
            stages = [[l for l in labels if l != "e2e"]] + ([["e2e"]] if "e2e" not in (args.skip or []) else [])
            # With the tests each source file's code ran in: only those run,
            # the folder's own first, then e2e, then any other test that ran
            # the file. A header's change reaches the objects that include
            # it: the tests that ran any of those.
            chosen = None
            if per_test is not None and rel.endswith((".cpp", ".c")):
                chosen = set(per_test["files"].get(rel, []))
            elif per_test is not None and includers.get(rel):
                chosen = set()
                for source in includers[rel]:
                    chosen |= set(per_test["files"].get(source, []))
            if chosen is not None:
                stages.append(None)
                # Tests are listed when CTest first runs after a program is
                # built; a listing cut short on a loaded machine would leave
                # tests out: read it again if it lacks a test the file has.
                if chosen - set(numbered_tests(build)):
                    _TEST_LISTS.pop(build, None)
                    record_missing = sorted(chosen - set(numbered_tests(build)))
                else:
                    record_missing = []
            path = os.path.join(src, rel)
            lines = open(path).read().splitlines(keepends=True)
            old = lines[lineno - 1]
            lines[lineno - 1] = new
            record = {"id": mid, "folder": folder, "file": rel, "line": lineno, "op": op,
                      "old": old.strip(), "new": new.strip(), "seed": args.seed}
            if chosen is not None and record_missing:
                record["missing"] = record_missing[:20]
            started = time.time()
            try:
                restorer.apply(path, "".join(lines))
                status, test = "survived", None
                seen = set()
                for stage in stages:
                    if stage == []:
                        continue
                    tests = {t: p for t, p in list_tests(build, stage).items() if t not in failing and not
                             (args.exclude_regex and re.search(args.exclude_regex, t))}
                    if args.only_regex:
                        tests = {t: p for t, p in tests.items() if re.search(args.only_regex, t)}
                    if stage == ["e2e"] and args.e2e_regex and chosen is None:
                        tests = {t: p for t, p in tests.items() if re.search(args.e2e_regex, t)}
                    if chosen is not None:
                        tests = {t: p for t, p in tests.items() if t in chosen and t not in seen}
                        seen |= set(tests)
                    if not tests and args.only_regex:
                        continue
                    # Only programs the build makes are ninja targets; a test
                    # run by an interpreter (python3 over a probe) is not.
                    programs = sorted({p for p in tests.values()
                                       if p and os.path.abspath(p).startswith(build + os.sep)})
                    before = mtimes(programs)
                    rc, out, timed_out = build_programs(build, programs, args.jobs, args.build_timeout)
                    if rc != 0:
                        status = "build-timeout" if timed_out else "no-build"
                        record["build_error"] = "\n".join(l for l in out.splitlines() if "error" in l)[:400]
                        break
                    after = mtimes(programs)
                    rebuilt = {p for p in programs if after[p] != before[p]}
                    # A build of shared libraries relinks no program: every
                    # test of the stage runs.
                    run = [t for t, p in tests.items() if p in rebuilt or args.shared or p not in programs]
                    if not run:
                        continue
                    shutil.rmtree(gcov_dir, ignore_errors=True)
                    limit = args.timeout
                    if per_test is not None:
                        # A stage that takes several times its unmutated
                        # time has a test the mutant made hang.
                        usual = sum(per_test["seconds"].get(t, 30.0) for t in run)
                        limit = min(limit, int(180 + 4 * usual / max(1, args.jobs)))
                    rc, out, timed_out = run_group(ctest_command(src, build, run, args.jobs, test_timeout=args.test_timeout),
                                                   build, limit, env)
                    record.setdefault("ran", []).append(len(run))
                    if timed_out == "disk" and tree_bytes(os.path.join(build, "test-tmp")) < MIN_FREE_BYTES // 2:
                        # Another run on the machine filled the disk: this
                        # mutant's result means nothing; it runs again later.
                        status, test = "disk-full", None
                        break
                    if timed_out:
                        # The stage ran out of its time, or its tests wrote
                        # until the disk ran low (a hanging test is ended by
                        # CTest's own time limit and fails).
                        status, test = "timeout", ",".join(stage or ["any"])
                        break
                    if rc != 0:
                        names = failed_tests(out)
                        status, test = "caught", names[0] if names else "ctest rc %d" % rc
                        break
            finally:
                restorer.restore()
                # What the tests left behind (a failing test keeps its files)
                # goes before the next mutant, or a sweep fills the disk.
                scratch = os.path.join(build, "test-tmp")
                if os.path.isdir(scratch):
                    for entry in os.listdir(scratch):
                        shutil.rmtree(os.path.join(scratch, entry), ignore_errors=True)
            if status == "disk-full":
                print("%s: the disk ran low while another run wrote; left for a later run" % mid, flush=True)
                while shutil.disk_usage(build).free < 2 * MIN_FREE_BYTES:
                    time.sleep(10)
                continue
            record.update(status=status, test=test, seconds=round(time.time() - started, 1),
                          ended=time.strftime("%H:%M:%S"))
            with open(args.out, "a") as f:
                f.write(json.dumps(record) + "\n")
            print("%-16s %-8s %s:%d %s -> %s  [%s%s]" % (folder, op, rel, lineno, record["old"][:60],
                                                        record["new"][:60], status,
                                                        (" " + test) if test else ""), flush=True)
    except KeyboardInterrupt:
        print("interrupted; source restored", file=sys.stderr)
        return 130
    finally:
        restorer.restore()
        shutil.rmtree(gcov_dir, ignore_errors=True)
    return 0


# ---------------------------------------------------------------- report ---

def cmd_report(args):
    notes = {}
    for path in args.notes or []:
        for line in open(path):
            m = re.match(r"(\w+)\s+(equivalent|killed-by)\S*\s*(.*)", line.strip())
            if m:
                notes[m.group(1)] = (m.group(2), m.group(3))
    rows = {}
    survivors = []
    for path in args.results:
        for line in open(path):
            r = json.loads(line)
            row = rows.setdefault(r["folder"], {"caught": 0, "survived": 0, "no-build": 0, "equivalent": 0,
                                                "timeout": 0})
            status = r["status"]
            if status == "build-timeout":
                status = "no-build"
            if status == "survived" and notes.get(r["id"], ("",))[0] == "equivalent":
                status = "equivalent"
            row[status] += 1
            if r["status"] == "survived":
                survivors.append(r)
    print("%-20s %7s %8s %8s %10s %8s %8s" % ("folder", "caught", "survived", "no-build", "equivalent", "timeout",
                                              "survival"))
    for folder in [f for f in FOLDERS if f in rows] + sorted(set(rows) - set(FOLDERS)):
        r = rows[folder]
        valid = r["caught"] + r["survived"]
        rate = "%.0f%%" % (100.0 * r["survived"] / valid) if valid else "-"
        print("%-20s %7d %8d %8d %10d %8d %8s" % (folder, r["caught"], r["survived"], r["no-build"],
                                                  r["equivalent"], r["timeout"], rate))
    print("\n(survival = survived / (caught + survived), equivalent mutants left out)")
    if survivors:
        print("\nsurvivors:")
        for r in survivors:
            note = notes.get(r["id"])
            print("%s %-14s %s:%d %s: %s -> %s%s" % (r["id"], r["folder"], r["file"], r["line"], r["op"], r["old"],
                                                    r["new"], ("  [%s %s]" % note) if note else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--src", default=ROOT, help="source tree to mutate (default: this checkout)")
    sub = parser.add_subparsers(dest="command", required=True)
    cover = sub.add_parser("cover", help="run the tests once and keep the executed lines")
    cover.add_argument("--build", required=True)
    cover.add_argument("--jobs", type=int, default=3)
    run = sub.add_parser("run", help="sample, apply and test mutants")
    run.add_argument("--build", required=True)
    run.add_argument("--folder", action="append", help="library folder (repeatable; default: all)")
    run.add_argument("--count", type=int, default=40, help="mutants per folder")
    run.add_argument("--seed", default="1")
    run.add_argument("--out", required=True, help="JSON lines file the results are appended to")
    run.add_argument("--jobs", type=int, default=3, help="ninja and ctest parallelism")
    run.add_argument("--cover", help="coverage file of the cover step (default: BUILD/mutate-cover.json)")
    run.add_argument("--timeout", type=int, default=900, help="seconds for one stage's tests of a mutant")
    run.add_argument("--test-timeout", type=int,
                     help="CTest's --timeout: the limit of a test that declares none of its own (the suite's "
                          "tests all declare one; with --tests a stage far slower than unmutated ends as timeout)")
    run.add_argument("--build-timeout", type=int, default=900)
    run.add_argument("--labels", nargs="+", help="labels to run instead of the folder's own and e2e")
    run.add_argument("--skip", nargs="+", help="stages to leave out (e2e)")
    run.add_argument("--start-at", type=float, default=0.0,
                     help="start this fraction of the way into the sample, wrapping round (with --done)")
    run.add_argument("--only-regex", help="run only the tests whose names match (with --recheck: survivors "
                     "run again against tests an earlier run left out)")
    run.add_argument("--exclude", nargs="+", help="tests to leave out besides those failing unmutated")
    run.add_argument("--e2e-regex", help="run only the e2e tests whose names match (a smaller end-to-end stage; "
                                         "parameterised names go on with their GetParam() text)")
    run.add_argument("--exclude-regex", help="tests to leave out, by a regular expression on their names")
    run.add_argument("--deadline", type=float, help="stop starting mutants after this Unix time")
    run.add_argument("--all-lines", action="store_true",
                     help="sample among all lines of the folder's sources (no coverage build; more mutants land "
                          "on lines no test runs)")
    run.add_argument("--shared", action="store_true",
                     help="the build links the libraries as shared objects (VQ_SHARED_LIBS or the sanitizer "
                          "build): run every test of a stage, since no program is relinked")
    run.add_argument("--recheck", nargs="+", help="run again the survivors these result files hold, on this tree "
                                                  "(each found by its line's text), instead of sampling")
    run.add_argument("--reverse", action="store_true", help="run the sample from its end (a second run sharing it)")
    run.add_argument("--done", nargs="+", help="more result files whose mutants are skipped (a sample another "
                                               "run began)")
    run.add_argument("--tests", help="file of the tests step: each mutant of a source file runs only the tests "
                                     "that executed the file's code (its folder's, then e2e, then any other)")
    tests = sub.add_parser("tests", help="run each test alone and keep the source files whose code it ran")
    tests.add_argument("--build", required=True, help="the coverage build")
    tests.add_argument("--jobs", type=int, default=3)
    tests.add_argument("--out", help="default: BUILD/mutate-tests.json")
    report = sub.add_parser("report", help="table of the results")
    report.add_argument("results", nargs="+")
    report.add_argument("--notes", action="append")
    args = parser.parse_args()
    args.src = os.path.abspath(args.src)
    if args.command == "cover":
        return cmd_cover(args)
    if args.command == "run":
        return cmd_run(args)
    if args.command == "tests":
        return cmd_tests(args)
    return cmd_report(args)


if __name__ == "__main__":
    sys.exit(main() or 0)
