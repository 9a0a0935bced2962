// JP2 tile loader over OpenJPEG: see ojpeg_tile_loader.h.
#include "readers/jp2/ojpeg_tile_loader.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

#include "j2k/diagnostics.h"
#include "j2k/log_output.h"
#include "j2k/openjpeg/ojpeg_cost.h"
#include "j2k/openjpeg/opj_cio.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/jp2_tile_source.h"

namespace {

// The OpenJPEG objects of one read, destroyed together.
struct OpjRead {
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    opj_codestream_info_v2_t* info = nullptr;
    // What OpenJPEG's warnings said of damage in the tile it decoded.
    vq_opj_damage damage;
    OpjRead() = default;
    OpjRead(const OpjRead&) = delete;
    OpjRead& operator=(const OpjRead&) = delete;
    ~OpjRead() {
        if (info)
            opj_destroy_cstr_info(&info);
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
    }
    // A JP2 decompressor at the resolution reduction, with the adapter's
    // message handlers; then the header read from the cio. Warnings are
    // dropped, as the built-in loader drops its codec's: each decode would
    // repeat them (OpenJPEG warns of every file that has boxes after the
    // code-stream box, for one). Those that tell of damage are kept.
    bool readHeader(vq_opj_cio& cio, uint32_t reduction) {
        codec = opj_create_decompress(OPJ_CODEC_JP2);
        if (!codec)
            return false;
        vq_opj_install_handlers(codec, false, &damage);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        parameters.cp_reduce = reduction;
        return opj_setup_decoder(codec, &parameters) && cio.stream() &&
               opj_read_header(cio.stream(), codec, &image) && image;
    }
};

} // namespace

vq_J2K_OJPEG_TileLoader* vq_J2K_OJPEG_TileLoader::create(vq_stream* stream) {
    auto* loader = new (std::nothrow) vq_J2K_OJPEG_TileLoader(stream);
    if (loader)
        loader->addRef();
    return loader;
}

bool vq_J2K_OJPEG_TileLoader::open() {
    if (!stream)
        return false;
    measureStream();
    Geometry g;
    {
        vq_opj_stream_cio cio(stream.get(), false);
        OpjRead read;
        // A file OpenJPEG cannot read goes to the strip loader, which says
        // why it refuses it if it does.
        read.damage.keepErrors = true;
        if (!read.readHeader(cio, 0))
            return false;
        read.info = opj_get_cstr_info(read.codec);
        const opj_image_t& im = *read.image;
        const opj_codestream_info_v2_t* info = read.info;
        if (!info || im.numcomps == 0 || info->nbcomps != im.numcomps || !info->m_default_tile_info.tccp_info)
            return false;
        // Output tiles are counted from the image's top-left corner and cut
        // from square code-stream tiles (other files go to the strip loader).
        if (im.x0 != 0 || im.y0 != 0 || info->tx0 != 0 || info->ty0 != 0 || info->tdx != info->tdy ||
            info->tdx == 0 || info->tdx > uint32_t(INT32_MAX) || im.x1 > uint32_t(INT32_MAX) ||
            im.y1 > uint32_t(INT32_MAX) || info->tw == 0 || info->th == 0)
            return false;
        // A tile-part names its tile in 16 bits: no more tiles can be read.
        if (uint64_t(info->tw) * info->th > 65535)
            return false;
        g.imageSize = IntPair(int32_t(im.x1), int32_t(im.y1));
        g.codestreamTile = int32_t(info->tdx);
        g.tileCounts = IntPair(int32_t(info->tw), int32_t(info->th));
        // Every component must keep a resolution at the deepest reduction.
        uint32_t resolutions = UINT32_MAX;
        for (uint32_t c = 0; c < info->nbcomps; ++c)
            resolutions = std::min(resolutions, info->m_default_tile_info.tccp_info[c].numresolutions);
        g.reductions = resolutions > 0 ? int32_t(std::min<uint32_t>(resolutions - 1, 32)) : 0;
        // Without a colour box to go by, the component count decides.
        if (im.numcomps == 1 || im.numcomps == 2)
            g.pixelFormat = vq_fmtGray8;
        else if (im.numcomps == 3 || im.numcomps == 4)
            g.pixelFormat = vq_fmtRGB24;
    }
    // OpenJPEG tells the colour space only once it has decoded: the JP2
    // colour box, read as the built-in loader reads it, gives the format
    // (an sRGB palette over one component is RGB). A file that reading
    // refuses (colour the pixels would come out wrong in, for one) is
    // refused here, as the tile index would refuse it at the first tile.
    vq_ptr<vq_J2KFileInfo> info = vq_ptr<vq_J2KFileInfo>::adopt(vq_J2KFileInfo::create());
    if (!info)
        return false;
    info->setPaletteApplied(true);
    if (!info->readHeader(stream.get()))
        return false;
    if (info->getPixelFormat() != -1)
        g.pixelFormat = info->getPixelFormat();
    coloursDefined = info->coloursDefined();
    coloursCount = info->getColours().count;
    // Tiles larger than kLargestLoaderTile go to the strip loader, unless
    // OpenJPEG is to apply their palette.
    if (g.codestreamTile > kLargestLoaderTile && !info->isTiled())
        return false;
    stream->seek(0, vq_seekStart);
    imageSize = g.imageSize;
    codestreamTile = g.codestreamTile;
    tileCounts = g.tileCounts;
    return layOut(g);
}

bool vq_J2K_OJPEG_TileLoader::prepareLocked() {
    if (indexed)
        return true;
    vq_stream* s = stream.get();
    const OjpegTileIndex::ReadAt read = [s](uint64_t offset, uint8_t* buffer, uint32_t count) {
        return offset <= uint64_t(INT64_MAX) && s->seek(int64_t(offset), vq_seekStart) == 0 &&
               s->read(buffer, count) == int32_t(count);
    };
    // Our own readers go first: they tell the job's log why a file they
    // cannot index is refused.
    indexed = fileSize > 0 && checkTiles() &&
              index.build(read, uint64_t(fileSize), uint32_t(tileCounts.first) * uint32_t(tileCounts.second));
    return indexed;
}

// OpenJPEG sizes a tile's work by the headers: a tile that declares more
// packets than its tile-parts hold, or whose tile-parts are missing or cut,
// is refused here as the built-in loader refuses it, before OpenJPEG sees it
// (16384 components in a tile took seconds a tile).
bool vq_J2K_OJPEG_TileLoader::checkTiles() {
    sizes = std::make_unique<J2KTileSource>();
    J2KTileSource& source = *sizes;
    if (!source.open(stream.get(), true) || !source.buildIndex())
        return false;
    const uint32_t count = source.tileCount();
    if (count != uint32_t(tileCounts.first) * uint32_t(tileCounts.second))
        return false;
    tileRefusals.assign(count, std::string());
    ownTiles.assign(count, 0);
    everyPassTerminated.assign(count, 0);
    walkRefusals.assign(count, std::string());
    walked.assign(count, 0);
    walkedOwn.assign(count, 0);
    for (uint32_t t = 0; t < count; ++t) {
        try {
            source.checkTile(t);
            const DJP2Tile& tile = source.codestream().Tile(t);
            ownTiles[t] = OpenJpegAffords(tile) && OpenJpegReadsTileParts(tile) && OpenJpegReadsLevels(tile) &&
                                  OpenJpegReadsProgression(tile)
                              ? 0
                              : 1;
            everyPassTerminated[t] = TerminatesEveryPass(tile) ? 1 : 0;
        } catch (const BDiagnDescr& d) {
            tileRefusals[t] = d.Message().c_str();
        }
    }
    return true;
}

std::string vq_J2K_OJPEG_TileLoader::walkPackets(uint32_t t, bool& own) {
    const vq::platform::ScopedLock guard(lockSection);
    own = false;
    if (!sizes || t >= walked.size())
        return {};
    if (!walked[t]) {
        walked[t] = 1;
        J2KWalkOutput walk(J2KLogOutput::file());
        try {
            sizes->codestream().WalkPackets(t, &walk);
            walkedOwn[t] = OpenJpegReadsLengths(sizes->codestream().Tile(t)) ? 0 : 1;
        } catch (const BDiagnDescr& d) {
            walkRefusals[t] = d.Message().c_str();
        } catch (const std::bad_alloc&) {
            walkRefusals[t] = "out of memory";
        }
    }
    own = walkedOwn[t] != 0;
    return walkRefusals[t];
}

vq_ptr<imageContainer> vq_J2K_OJPEG_TileLoader::decodeOwn(uint32_t t, int reduction, int32_t format) {
    J2KTileSource::ReadTile read;
    {
        const vq::platform::ScopedLock guard(lockSection);
        if (!own && !ownFailed) {
            own = std::make_unique<J2KTileSource>();
            ownFailed = !own->open(stream.get()) || !own->buildIndex();
        }
        if (ownFailed)
            return {};
        own->readTile(t, uint32_t(reduction), read);
    }
    if (!read.copy)
        return {};
    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!tile || !own->decodeRead(read, t, uint32_t(reduction), format, tile.get()))
        return {};
    return tile;
}

vq_ptr<imageContainer> vq_J2K_OJPEG_TileLoader::decodeCodestreamTile(uint32_t t, int reduction, int32_t format) {
    const std::string name = codestreamTileName(t, reduction);
    if (t < tileRefusals.size() && !tileRefusals[t].empty()) {
        reportJ2KRefusal(name.c_str(), tileRefusals[t].c_str());
        return {};
    }
    if (t < ownTiles.size() && ownTiles[t])
        return decodeOwn(t, reduction, format);
    if (index.tilePartCount(t) == 0)
        return {};
    // What our own codec finds in the tile's packet headers refuses it, as
    // the built-in loader refuses it: OpenJPEG reads past such damage, and
    // past bytes after the tile's last packet, without a word. Headers that
    // OpenJPEG reads otherwise than their encoder wrote them leave the tile
    // to our own codec.
    bool ownAfterWalk = false;
    const std::string walkRefusal = walkPackets(t, ownAfterWalk);
    if (!walkRefusal.empty()) {
        reportJ2KRefusal(name.c_str(), walkRefusal.c_str());
        return {};
    }
    if (ownAfterWalk)
        return decodeOwn(t, reduction, format);
    vq_opj_segment_cio cio(stream.get(), &lockSection, index.tileFile(t));
    OpjRead read;
    read.damage.keepErrors = true;
    const bool decoded =
        read.readHeader(cio, uint32_t(reduction)) && opj_get_decoded_tile(read.codec, cio.stream(), read.image, t);
    // A failed predictable termination tells of damage only where the
    // encoder terminated every pass (vq_opj_termination_report); else our
    // own codec, which checks the terminations the encoder made, decodes
    // the tile.
    if (vq_opj_termination_report(read.damage) && t < everyPassTerminated.size() && !everyPassTerminated[t])
        return decodeOwn(t, reduction, format);
    // A tile that OpenJPEG failed, or read past damage in, is refused in one
    // line, as the built-in loader refuses one whose damage its codec
    // reports.
    if (!decoded || !read.damage.words.empty()) {
        reportJ2KRefusal(name.c_str(), vq_opj_refusal(read.damage).c_str());
        return {};
    }
    const opj_image_t& im = *read.image;

    // The tile's rectangle at the reduction, both ends rounded up, as the
    // built-in decoder places it.
    const int64_t tx = int64_t(t % uint32_t(tileCounts.first)) * codestreamTile;
    const int64_t ty = int64_t(t / uint32_t(tileCounts.first)) * codestreamTile;
    const int64_t x1 = std::min<int64_t>(tx + codestreamTile, imageSize.first);
    const int64_t y1 = std::min<int64_t>(ty + codestreamTile, imageSize.second);
    const int64_t d = int64_t(1) << reduction;
    const auto up = [d](int64_t v) { return (v + d - 1) / d; };
    const IntPair size(int32_t(up(x1) - up(tx)), int32_t(up(y1) - up(ty)));

    const uint32_t n = im.numcomps;
    std::vector<PlaneRef> planes(n);
    std::vector<DJP2BitDepth> depths(n);
    std::vector<IntPair> sizes(n);
    for (uint32_t c = 0; c < n; ++c) {
        const opj_image_comp_t& k = im.comps[c];
        if (!k.data || k.prec < 1 || k.prec > 32 || k.w > uint32_t(INT32_MAX / 4) || k.h > uint32_t(INT32_MAX))
            return {};
        planes[c] = PlaneRef(k.data, int32_t(k.w * 4));
        depths[c] = DJP2BitDepth(int32_t(k.prec) - 1, k.sgnd != 0);
        sizes[c] = IntPair(int32_t(k.w), int32_t(k.h));
    }
    // OpenJPEG applies the channel definition box itself: the colours it
    // names come first, in their order.
    const JP2Colours colours = coloursDefined ? JP2Colours::InOrder(coloursCount) : JP2Colours::Default(n);
    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!tile ||
        !ComponentsToPixels8(planes.data(), depths.data(), sizes.data(), n, colours, format, size, tile.get()))
        return {};
    return tile;
}
