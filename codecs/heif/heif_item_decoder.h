#pragma once

#include <libheif/heif.h>

#include <string>

namespace velmora {

struct HeifLibrary;

// libheif 1.15 takes the decoder a read names (heif_decoding_options::decoder_id) for the primary
// item only: a grid's tiles and an alpha plane go to whichever plugin ranks highest, dav1d for AV1,
// which prints its complaints to stderr and passes damage libaom refuses. So a read registers with
// its own context decoders that outrank every plugin libheif has and forward to the one chosen:
// every item of the file then decodes through it. The same decoders let a salvaging read of a
// grid replace a tile that does not decode by a black one.

// Registers those decoders with `context`: AV1 through libheif's `av1Decoder` plugin (its id name,
// "aom") where it has it, else its first choice; HEVC through its first choice. False where this
// libheif cannot register a decoder with one context; it then decodes with its own choices.
bool RouteItemDecoding(const HeifLibrary& heif, heif_context* context, const char* av1Decoder);

// What a salvaging read of a grid puts in place of tiles that do not decode, and what it counts.
// libheif decodes a grid's tiles one after another, in order, before anything else of the
// picture (its alpha plane comes after): the first `tiles` decodes are the tiles, all of one size.
struct TileStandIn {
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;
    int tiles = 0;
    // Filled by the decodes.
    int decoded = 0;        // decodes seen so far
    int replaced = 0;       // tiles given black
    int firstReplaced = 0;  // 1-based, in the grid's order
    std::string firstReason;
};

// While it lives, a tile that fails to decode on this thread is replaced by a black one of the
// stand-in's size and counted there. The context must decode one tile at a time on the calling
// thread (heif_context_set_max_decoding_threads 0).
class TileSalvageScope {
  public:
    TileSalvageScope(const HeifLibrary& heif, TileStandIn& standIn);
    ~TileSalvageScope();
    TileSalvageScope(const TileSalvageScope&) = delete;
    TileSalvageScope& operator=(const TileSalvageScope&) = delete;
};

}  // namespace velmora
