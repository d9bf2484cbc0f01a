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

template <typename Work>
double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

struct Best {
    double shaping = 1e30;
    double copying = 1e30;
};

// Runs of both sizes alternate, so that a change in the machine's load touches both alike;
// the best of each is kept. The reference copies the text into fresh memory, which costs
// what any pass over a new buffer of that size costs on this machine.
void measure(const std::string& small, const std::string& large, int runs, Best& smallBest, Best& largeBest) {
    std::size_t sink = 0;
    for (int i = 0; i < runs; ++i) {
        for (auto [text, best] : {std::pair{&small, &smallBest}, std::pair{&large, &largeBest}}) {
            best->shaping = std::min(best->shaping, seconds([&] { sink += velk::notify::shapeReplyText(*text).size(); }));
            best->copying = std::min(best->copying, seconds([&] {
                                         std::string copy(*text);
                                         sink += static_cast<unsigned char>(copy[copy.size() / 2]);
                                     }));
        }
    }
    if (sink == 0) std::puts("(empty results)");
}

}  // namespace

int main() {
    constexpr std::size_t mebibyte = 1 << 20;
    for (bool oneLine : {false, true}) {
        const std::string small = markdown(mebibyte, oneLine);
        const std::string large = markdown(8 * mebibyte, oneLine);
        Best smallBest;
        Best largeBest;
        measure(small, large, 15, smallBest, largeBest);
        std::printf("shapeReplyText, %s: 1 MiB %.2f ms, 8 MiB %.2f ms, ratio 8 MiB / 1 MiB = %.2f "
                    "(linear: 8, target <= 10); reference copy of the same text: ratio %.2f\n",
                    oneLine ? "markdown on one line" : "markdown in lines", smallBest.shaping * 1e3,
                    largeBest.shaping * 1e3, largeBest.shaping / smallBest.shaping,
                    largeBest.copying / smallBest.copying);
    }
}
