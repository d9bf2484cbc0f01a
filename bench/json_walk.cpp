// The reference for bench/files_serve_bench.sh: reads a JSON file and walks every value
// of it with simdjson's DOM, as any reader of the whole document must at least do.
// Prints the number of values seen, so the walk cannot be optimised away.
//
//   velk_json_walk FILE
#include <cstdio>
#include <cstdint>

#include <simdjson.h>

namespace {

std::uint64_t walk(simdjson::dom::element element) {
    std::uint64_t seen = 1;
    switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (simdjson::dom::element child : array) seen += walk(child);
        break;
    }
    case simdjson::dom::element_type::OBJECT: {
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (auto field : object) seen += walk(field.value);
        break;
    }
    default:
        break;
    }
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velk_json_walk FILE\n");
        return 2;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (auto error = parser.load(argv[1]).get(document)) {
        std::fprintf(stderr, "velk_json_walk: %s\n", simdjson::error_message(error));
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(walk(document)));
    return 0;
}
