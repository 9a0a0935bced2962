# The whole-pipeline labels, which tools/test.sh (and tools/coverage.py) run a
# second time on the generic path 0: end to end (e2e, output_switch), the
# engine (engine_*, raw_level), the readers, the writers, the JPEG 2000 and
# JPEG codecs and the TIFF library. Sourced: sets pipeline_labels.
pipeline_labels='e2e|output_switch|engine_.*|raw_level'
pipeline_labels+='|.*_readers|jpeg_reader|pff_reader|mirax|virtual_tiles|tiled_saver'
pipeline_labels+='|.*_writer|tile_folder|google_verify|slide_tiff_model|jpeg_tile_encoder'
pipeline_labels+='|j2k_core|j2k_decode|j2k_encode|j2k_openjpeg|j2k_tiles'
pipeline_labels+='|jpeg_parser_saver|jpeg_dct|tiff_.*'
