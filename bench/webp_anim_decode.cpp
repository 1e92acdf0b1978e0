// Reads a whole animated WebP with libwebp's own animation decoder (WebPAnimDecoder: every frame composed
// on the full canvas, disposal and blending included) and prints the frames a second it read, once on one
// thread and once with the decoder's threads. For bench/animation_first_pass.sh, as the yardstick the
// application's first pass is set against.
//
//   webp_anim_decode FILE.webp
#include <webp/demux.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: webp_anim_decode FILE.webp\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const WebPData data{bytes.data(), bytes.size()};
    for (const int threads : {0, 1}) {
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return 1;
        options.color_mode = MODE_bgrA;
        options.use_threads = threads;
        const auto start = std::chrono::steady_clock::now();
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
        if (!decoder) {
            std::fprintf(stderr, "not an animated WebP: %s\n", argv[1]);
            return 1;
        }
        int frames = 0;
        while (WebPAnimDecoderHasMoreFrames(decoder)) {
            uint8_t* canvas = nullptr;
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(decoder, &canvas, &timestamp))
                break;
            ++frames;
        }
        WebPAnimDecoderDelete(decoder);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("libwebp %s: %d frames in %.2f s, %.1f frames a second\n",
                    threads ? "with its threads" : "on one thread", frames, seconds, frames / seconds);
        std::fflush(stdout);
    }
    return 0;
}
