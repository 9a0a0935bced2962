# The labels that tools/test.sh (and tools/coverage.py) run a second time on
# the generic path 0, the code a processor without the vector extensions
# runs and the reference every other path is held to. The whole-pipeline
# labels: end to end (e2e, output_switch), the engine (engine_*, raw_level),
# the readers, the writers, the JPEG 2000 and JPEG codecs and the TIFF
# library. The primitives' labels (resampling, data movement, formats,
# vectors, colour, wavelets, rotation): their tests of values run on path 0
# there, and their sweeps of the processor paths, which a run capped at
# path 0 leaves out, have run in the first run. Sourced: sets
# generic_path_labels.
generic_path_labels='e2e|output_switch|engine_.*|raw_level'
generic_path_labels+='|.*_readers|jpeg_reader|pff_reader|mirax|virtual_tiles|tiled_saver'
generic_path_labels+='|.*_writer|tile_folder|google_verify|slide_tiff_model|jpeg_tile_encoder'
generic_path_labels+='|j2k_core|j2k_decode|j2k_encode|j2k_openjpeg|j2k_tiles'
generic_path_labels+='|jpeg_parser_saver|jpeg_dct|tiff_.*'
generic_path_labels+='|resample_.*|prim_.*|vec_prims|jpeg_prims|jpeg_color|j2k_prims|image_arith|rotate'
