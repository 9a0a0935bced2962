// Seeds of the folder readers: the description file of a tile folder and
// the index file of a Bacus slide folder.
#include "tests/fuzz/seeds.h"

FUZZ_SEEDS(tile_folder) {
    sink.put("ImageProperties.xml",
             std::string("<IMAGE_PROPERTIES WIDTH=\"1000\" HEIGHT=\"700\" NUMTILES=\"24\" NUMIMAGES=\"1\" "
                         "VERSION=\"1.8\" TILESIZE=\"256\" />\n"));
}

FUZZ_SEEDS(bacus) {
    sink.put("FinalScan.ini",
             std::string("[Header]\r\niImageWidth=128\r\niImageHeight=96\r\nlXStageRef=1000\r\nlYStageRef=2000\r\n"
                         "lXStepSize=120\r\nlYStepSize=90\r\nlMinimumXPos=0\r\nlMinimumYPos=0\r\n"
                         "[Da0]\r\nx=1000\r\ny=2000\r\nz=0\r\n[Da1]\r\nx=880\r\ny=2000\r\nz=0\r\n"
                         "[Da2]\r\nx=1000\r\ny=1910\r\nz=0\r\n[Da3]\r\nx=880\r\ny=1910\r\nz=0\r\n"));
}
