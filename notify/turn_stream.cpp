#include "notify/turn_stream.h"

#include "common/json.h"
#include "notify/text_shaping.h"

namespace velk::notify {
namespace {

constexpr std::string_view eventPrefix = "event:";
constexpr std::string_view dataPrefix = "data:";

// The reader's state while lines arrive.
class TurnReader {
public:
    StreamControl line(std::string_view line) {
        if (line.starts_with(eventPrefix)) {
            line.remove_prefix(eventPrefix.size());
            event_ = trimHorizontalWhitespace(line);
            return StreamControl::Continue;
        }
        if (!line.starts_with(dataPrefix)) return StreamControl::Continue;
        line.remove_prefix(dataPrefix.size());
        std::optional<json::Object> data = parser_.parseObject(trimHorizontalWhitespace(line));
        if (!data) return StreamControl::Continue;
        if (event_ == "text") {
            if (std::optional<std::string_view> delta = data->text("delta")) text_.append(*delta);
        } else if (event_ == "reaction") {
            if (std::optional<std::string_view> emoji = data->text("emoji")) emoji_ = std::string(*emoji);
        }
        return event_ == "done" || event_ == "error" ? StreamControl::Stop : StreamControl::Continue;
    }

    std::optional<std::string> result() const {
        std::string shaped = shapeReplyText(text_);
        if (!shaped.empty()) return shaped;
        return emoji_;
    }

private:
    std::string event_;
    std::string text_;
    std::optional<std::string> emoji_;
    json::Parser parser_;
};

}  // namespace

std::optional<std::string> streamTurnReply(const ServiceClient& client, std::string_view runId) {
    const QueryItem after{"after", "0"};
    std::optional<HttpRequest> request = client.request(service_paths::turnStream(runId), std::span(&after, 1));
    if (!request) return std::nullopt;
    request->headers.emplace_back("Accept", "text/event-stream");

    TurnReader reader;
    bool accepted = false;
    std::optional<HttpClient::StreamResult> streamed = client.http().streamLines(
        *request,
        [&](const HttpResponseHead& head) {
            accepted = head.status == 200;
            return accepted ? StreamControl::Continue : StreamControl::Stop;
        },
        [&](std::string_view line) { return reader.line(line); });
    if (!streamed || !accepted) return std::nullopt;
    // A broken connection keeps what arrived before it.
    return reader.result();
}

}  // namespace velk::notify
