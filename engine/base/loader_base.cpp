/*
 * Rewinds a stream at both ends of a scope and picks the subsampling code taken over from a
 * source.
 */
#include "engine/base/loader_base.h"

#include "engine/base/stream.h"

StreamRewindGuard::StreamRewindGuard(vq_stream* stream) : stream_(stream) {
    if (stream_ != nullptr) stream_->seek(0, vq_seekStart);
}

StreamRewindGuard::~StreamRewindGuard() {
    if (stream_ != nullptr) stream_->seek(0, vq_seekStart);
}

int keptSourceSubsampling(vq_FileInfo* info, vq_tileloader_base* tiles, int image, vq_stripLoader_base* strips) {
    // The file info's answer is final, even 5; no reader is asked then.
    if (info != nullptr) return info->getSubsampling();
    if (tiles != nullptr) return tiles->getSubsampling(image);
    if (strips != nullptr) return strips->getSubsampling();
    return 5;
}
