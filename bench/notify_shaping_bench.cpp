// shapeReplyText on 1 MiB and 8 MiB of markdown: the time ratio shows whether the work grows
// linearly (8 is linear; the target is at most 10).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "notify/text_shaping.h"

namespace {

// Markdown as replies look: headings, bold and code, links with labels, lists, quotes.
std::string markdown(std::size_t size, bool oneLine) {
    static const char* const pieces[] = {
        "## Plan for **Thursday**", "I moved the `launch review` to [[calendar/thursday|Thursday]] at 10:00",
        "- Catering: __pending__", "* Slides: drafted by Mia", "> Quoted from Lena: can we move it?",
        "The venue holds 40 people, version 1.2 of the agenda is attached", "Want me to send it now",
        "[[people/lena]] confirmed", "### Notes", "Budget: 3.50 per head, see [[docs/budget|the sheet]]",
    };
    std::string text;
    text.reserve(size + 256);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += pieces[i % std::size(pieces)];
        text += oneLine ? " " : "\n";
    }
    text.resize(size);
    return text;
}

double bestSeconds(const std::string& text, int runs) {
    double best = 1e30;
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sink += velk::notify::shapeReplyText(text).size();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    if (sink == 0) std::puts("(empty result)");
    return best;
}

}  // namespace

int main() {
    constexpr std::size_t mebibyte = 1 << 20;
    for (bool oneLine : {false, true}) {
        const std::string small = markdown(mebibyte, oneLine);
        const std::string large = markdown(8 * mebibyte, oneLine);
        const double smallSeconds = bestSeconds(small, 7);
        const double largeSeconds = bestSeconds(large, 5);
        std::printf("shapeReplyText, %s: 1 MiB %.2f ms, 8 MiB %.2f ms, ratio 8 MiB / 1 MiB = %.2f (linear: 8, target <= 10)\n",
                    oneLine ? "markdown on one line" : "markdown in lines", smallSeconds * 1e3, largeSeconds * 1e3,
                    largeSeconds / smallSeconds);
    }
}
