#include "notify/turn_stream.h"

#include "common/json.h"
#include "common/text.h"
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
            event_ = text::trimmed(line, text::Whitespace::horizontal);
            return StreamControl::Continue;
        }
        if (!line.starts_with(dataPrefix)) return StreamControl::Continue;
        line.remove_prefix(dataPrefix.size());
        std::optional<json::Object> data = parser_.parseObject(text::trimmed(line, text::Whitespace::horizontal));
        if (!data) return StreamControl::Continue;
        if (event_ == "text") {
            if (std::optional<std::string_view> delta = data->text("delta")) {
                if (append(*delta) == Reply::Settled) return StreamControl::Stop;
            }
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
    enum class Reply { Open, Settled };

    // Keeps of the reply only what its shaping can still use: reading ends once the first
    // line holding text is complete, or once the text reaches its limit (a first line that
    // long is shaped from its beginning).
    Reply append(std::string_view delta) {
        std::size_t room = replyTextLimit - text_.size();
        if (delta.size() >= room) {
            // Cut where a character begins, so that the kept text stays whole UTF-8.
            while (room > 0 && room < delta.size() && (static_cast<unsigned char>(delta[room]) & 0xC0) == 0x80) --room;
            text_.append(delta.substr(0, room));
            return Reply::Settled;
        }
        text_.append(delta);
        // Only a line feed can settle the reply, and it is looked at again only once the
        // text has doubled, so that the checks stay linear in the reply's size.
        lineFeedSinceCheck_ = lineFeedSinceCheck_ || delta.find('\n') != std::string_view::npos;
        if (lineFeedSinceCheck_ && text_.size() >= nextCheck_) {
            lineFeedSinceCheck_ = false;
            nextCheck_ = 2 * text_.size();
            if (isReplySettled(text_)) return Reply::Settled;
        }
        return Reply::Open;
    }

    std::string event_;
    std::string text_;
    std::size_t nextCheck_ = 0;
    bool lineFeedSinceCheck_ = false;
    std::optional<std::string> emoji_;
    json::Parser parser_;
};

}  // namespace

std::optional<std::string> streamTurnReply(const ServiceClient& client, std::string_view runId) {
    const QueryItem after{"after", "0"};
    std::optional<HttpRequest> request = client.request(service_paths::turnStream(runId), std::span(&after, 1));
    if (!request) return std::nullopt;
    request->headers.emplace_back("Accept", "text/event-stream");
    request->maxLineBytes = streamLineLimit;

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
