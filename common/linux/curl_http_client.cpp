/*
 * Sends GET requests through libcurl and hands the final response to a sink that collects it
 * whole, splits it into lines, passes on raw pieces or writes a file. The public methods build a
 * sink on their stack, call transfer() and turn its outcome into their own result. transfer()
 * checks the address, runs a fresh Hop per request and repeats for redirects. Hop drives one easy
 * handle; libcurl's callbacks feed it header lines and body bytes, which reach the sink as one
 * head and then body pieces. The CA text read at construction is lent to the transfers, so the
 * client must outlive them.
 */
#include "common/linux/curl_http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/linux/curl_url.h"
#include "common/linux/environment.h"
#include "common/linux/line_splitter.h"
#include "common/request.h"
#include "common/text.h"

namespace velk {
namespace {

constexpr int maximumRedirects = 5;
constexpr const char* fallbackSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Clients may be constructed on several threads, so call_once makes later callers wait until the
// first set-up has finished.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trimmed(std::string_view text) { return text::trimmed(text, text::Whitespace::asciiHTTP); }

// Scheme, host and port: the party an "Authorization" header was meant for.
std::optional<std::string> originOf(const std::string& url) {
    const libcurl_url::Handle handle = libcurl_url::parse(url);
    if (!handle) {
        return std::nullopt;
    }
    auto scheme = libcurl_url::part(handle.get(), CURLUPART_SCHEME);
    auto host = libcurl_url::part(handle.get(), CURLUPART_HOST);
    // The default port is filled in when the URL names none, so an https address without a port
    // and the same one with :443 give the same origin.
    auto port = libcurl_url::part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return text::loweredASCII(*scheme) + "://" + text::loweredASCII(*host) + ":" + *port;
}

std::optional<std::string> resolveLocation(const std::string& current, std::string_view location) {
    // The location is read relative to the current address, in place on its handle.
    const libcurl_url::Handle handle = libcurl_url::parse(current);
    // A NUL is refused because c_str() would cut the location there. Setting a relative URL on a
    // filled handle resolves it: with the current path /a/b, the location "c" gives /a/c.
    if (!handle || location.find('\0') != std::string_view::npos ||
        curl_url_set(handle.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    return libcurl_url::part(handle.get(), CURLUPART_URL);
}

// Other 3xx codes, such as 304, are not followed and reach the sink as final responses.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Compares names exactly, so `name` must be lower case, the form headerLine() stores. Of repeated
// headers the first one wins.
std::optional<std::string> headerValue(const HttpResponseHead& head, std::string_view name) {
    for (const auto& [key, value] : head.headers) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// What a transfer does with the response it gets; `head` is called once, for the final
// response (never for an interim or redirect response).
class ResponseSink {
public:
    virtual ~ResponseSink() = default;
    virtual StreamControl head(const HttpResponseHead& head) = 0;
    // Called only after head() has returned Continue. The view points into libcurl's buffer, so a
    // sink that keeps the bytes must copy them.
    virtual StreamControl body(std::string_view bytes) = 0;
};

enum class Outcome {
    NoHead,    // failed, refused or redirected too often before a final head arrived
    Finished,  // the whole body arrived
    Stopped,   // the sink asked to stop
    Failed,    // the connection broke or went idle after the head
};

struct TransferResult {
    Outcome outcome = Outcome::NoHead;
    HttpResponseHead head;
};

// One hop of a request: one easy handle driven by our own loop, so that the idle time-out
// is measured exactly as "no byte for this long" and not as an average speed.
class Hop {
public:
    // Good for one run() only: the flags and the stored head are not reset afterwards.
    Hop(ResponseSink& sink, std::chrono::milliseconds idleTimeout) : sink_(sink), idleTimeout_(idleTimeout) {}

    enum class End { Completed, HeadThenBroken, Stopped, Redirect, NoHead };
    struct Result {
        End end = End::NoHead;
        HttpResponseHead head;
        std::string location;
    };

    // `caBlob` is not copied, so its bytes must stay unchanged until the call returns; a null one
    // leaves libcurl's default trust in place.
    Result run(const std::string& url, const std::vector<HttpHeader>& headers, const std::string* caBlob) {
        HeaderList list;  // outlives the handles that point at it
        Easy easy(curl_easy_init());
        Multi multi(curl_multi_init());
        if (!easy || !multi) {
            return {};
        }
        for (const auto& [name, value] : headers) {
            // "Name;" is libcurl's way to send a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            // On failure this returns null and leaves the old list intact. On success it usually
            // returns the pointer already held, so ownership is released before reset(), which
            // would otherwise free the list and keep a dangling pointer.
            curl_slist* appended = curl_slist_append(list.get(), line.c_str());
            if (!appended) {
                return {};
            }
            list.release();
            list.reset(appended);
        }
        CURL* e = easy.get();
        // At least 1 ms, because libcurl reads 0 as "use the default connect time-out".
        const long timeoutMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(idleTimeout_.count(), 1));
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects must come back to transfer(), which checks the new address and may drop the
        // token before the next request goes out.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 demands that the certificate matches the host name; VERIFYPEER covers only the chain
        // to a trusted authority.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        if (caBlob) {
            curl_blob blob{const_cast<char*>(caBlob->data()), caBlob->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);  // libcurl copies the struct, not the bytes
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Hop::onHeaderLine);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        // Large answers (a catalog of a million files, a download) arrive in fewer, larger
        // pieces; a piece is still handed on as soon as it is read, however small.
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Hop::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Hop::onConnected);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, this);

        lastActivity_ = std::chrono::steady_clock::now();
        if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
            return {};
        }
        CURLcode code = drive(multi.get());
        // The easy handle has to leave the multi handle before either is cleaned up, even when
        // drive() gave up half-way.
        curl_multi_remove_handle(multi.get(), e);

        Result result;
        result.head = std::move(head_);
        // The flags are asked before the libcurl code: a callback that returns 0 makes libcurl
        // report a write error, so a wanted stop would otherwise look like a broken connection.
        // The redirect comes first because it leaves headDelivered_ false and would be taken for
        // NoHead.
        if (redirect_) {
            result.end = End::Redirect;
            result.location = std::move(location_);
        } else if (!headDelivered_) {
            result.end = End::NoHead;
        } else if (stopped_) {
            result.end = End::Stopped;
        } else if (code == CURLE_OK) {
            result.end = End::Completed;
        } else {
            result.end = End::HeadThenBroken;
        }
        return result;
    }

private:
    // Runs until libcurl has no running handle left or nothing has arrived for idleTimeout_. The
    // codes chosen here matter only as "not CURLE_OK", since run() tells no others apart.
    CURLcode drive(CURLM* multi) {
        int running = 1;
        while (running > 0) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (running == 0) {
                break;
            }
            const auto idle = std::chrono::steady_clock::now() - lastActivity_;
            if (idle >= idleTimeout_) {
                return CURLE_OPERATION_TIMEDOUT;
            }
            // The cast drops fractions of a millisecond, so 1 is added to avoid polling with 0 and
            // spinning: 0.4 ms left becomes a wait of 1 ms. The cap keeps a single wait to one
            // second, however much time is left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout_ - idle).count() + 1;
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
        }
        // The transfer's own result comes only with the DONE message; curl_multi_perform reports
        // just trouble with the multi handle.
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                return message->data.result;
            }
        }
        return CURLE_FAILED_INIT;
    }

    static int onConnected(void* self, char*, char*, int, int) {
        // Connecting and the TLS handshake are bounded by the connect time-out; the idle
        // clock starts again once the request goes out.
        static_cast<Hop*>(self)->lastActivity_ = std::chrono::steady_clock::now();
        return CURL_PREREQFUNC_OK;
    }

    static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->headerLine(std::string_view(data, size * count));
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        return static_cast<Hop*>(self)->bodyBytes(std::string_view(data, size * count));
    }

    // Builds head_ line by line and decides at the blank line whether it was interim, a redirect
    // or final. Returning anything but the line's size makes libcurl end the transfer.
    size_t headerLine(std::string_view line) {
        lastActivity_ = std::chrono::steady_clock::now();
        if (headDelivered_) {
            return line.size();  // trailers
        }
        if (line.starts_with("HTTP/")) {
            // A status line starts a new head, so headers of an interim response do not leak into
            // the final one.
            head_ = {};
            const auto space = line.find(' ');
            int status = 0;
            if (space != std::string_view::npos) {
                std::string_view rest = line.substr(space + 1);
                // Reads up to three digits after the first space: "HTTP/1.1 200 OK" gives 2, 20,
                // 200. Without a number the status stays 0, which is neither interim nor a
                // redirect and so goes to the sink.
                for (size_t i = 0; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
                    status = status * 10 + (rest[i] - '0');
                }
            }
            head_.status = status;
            return line.size();
        }
        std::string_view content = trimmed(line);
        if (!content.empty()) {
            const auto colon = content.find(':');
            // Only the first colon splits, so a value may hold more of them: "Content-Length: 12"
            // is stored as "content-length" and "12". A line without a colon is ignored.
            if (colon != std::string_view::npos) {
                head_.headers.emplace_back(text::loweredASCII(trimmed(content.substr(0, colon))),
                                           std::string(trimmed(content.substr(colon + 1))));
            }
            return line.size();
        }
        // The blank line: one response head is complete.
        if (head_.status >= 100 && head_.status < 200) {
            return line.size();  // an interim response; the real one follows
        }
        if (isRedirect(head_.status)) {
            // A redirect status without a Location has nowhere to go and falls through to the sink
            // as a final response.
            if (auto location = headerValue(head_, "location")) {
                redirect_ = true;
                location_ = *location;
                return 0;  // the body of a redirect is of no interest: end this hop
            }
        }
        // Set even when the sink then stops, so that run() reports Stopped and not NoHead.
        headDelivered_ = true;
        if (sink_.head(head_) == StreamControl::Stop) {
            stopped_ = true;
            return 0;
        }
        return line.size();
    }

    size_t bodyBytes(std::string_view bytes) {
        lastActivity_ = std::chrono::steady_clock::now();
        if (!headDelivered_ || stopped_) {
            return 0;
        }
        if (sink_.body(bytes) == StreamControl::Stop) {
            stopped_ = true;
            return 0;
        }
        return bytes.size();
    }

    ResponseSink& sink_;
    std::chrono::milliseconds idleTimeout_;
    // Moved on by the start of the transfer, a ready connection, a header line or a body piece;
    // drive() measures the idle time from it.
    std::chrono::steady_clock::time_point lastActivity_;
    HttpResponseHead head_;
    bool headDelivered_ = false;
    bool stopped_ = false;
    bool redirect_ = false;
    std::string location_;
};

// An address that is not permitted, a location that cannot be resolved and one redirect too many
// all give the default result, NoHead, without the sink being called.
TransferResult transfer(const HttpRequest& request, ResponseSink& sink, const std::string* caBlob) {
    std::string url = request.url;
    if (!isPermittedServiceURL(url)) {
        return {};
    }
    const std::optional<std::string> firstOrigin = originOf(url);
    std::vector<HttpHeader> headers = request.headers;
    for (int redirects = 0;; ++redirects) {
        Hop hop(sink, request.idleTimeout);
        Hop::Result result = hop.run(url, headers, caBlob);
        switch (result.end) {
            case Hop::End::Completed:
                return {Outcome::Finished, std::move(result.head)};
            case Hop::End::Stopped:
                return {Outcome::Stopped, std::move(result.head)};
            case Hop::End::HeadThenBroken:
                return {Outcome::Failed, std::move(result.head)};
            case Hop::End::NoHead:
                return {};
            case Hop::End::Redirect:
                break;
        }
        // The count starts at 0, so five redirects are followed and up to six requests go out; a
        // redirect in answer to the sixth gives up.
        if (redirects == maximumRedirects) {
            return {};
        }
        std::optional<std::string> next = resolveLocation(url, result.location);
        // The check is repeated per hop, or a permitted server could send the client to an address
        // that is not permitted.
        if (!next || !isPermittedServiceURL(*next)) {
            return {};
        }
        url = std::move(*next);
        // The token is for the service's own origin; a redirect elsewhere goes without it.
        if (!firstOrigin || originOf(url) != firstOrigin) {
            // The header stays removed for the rest of the chain, even if a later redirect leads
            // back to the first origin. An address whose origin cannot be read counts as foreign.
            std::erase_if(headers, [](const HttpHeader& header) { return text::equalsIgnoringASCIICase(header.first, "authorization"); });
        }
    }
}

// Keeps the whole body, up to `limit` bytes; a longer one stops the transfer, which then
// counts as failed.
class WholeBodySink final : public ResponseSink {
public:
    explicit WholeBodySink(std::size_t limit) : limit_(limit) {}
    StreamControl head(const HttpResponseHead& head) override {
        // Stops before a byte is stored when the announced length is over the limit or too large
        // for size_t. A missing or unreadable length is let pass, since body() counts the real
        // bytes.
        if (std::optional<std::string> length = headerValue(head, "content-length")) {
            std::size_t announced = 0;
            const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
            if (error == std::errc::result_out_of_range || (error == std::errc() && announced > limit_)) {
                return StreamControl::Stop;
            }
        }
        return StreamControl::Continue;
    }
    StreamControl body(std::string_view bytes) override {
        // body_ never exceeds limit_, so the subtraction cannot wrap. With a limit of 100 and 90
        // bytes held, a piece of 10 fits and one of 11 stops the transfer.
        if (bytes.size() > limit_ - body_.size()) return StreamControl::Stop;
        body_.append(bytes);
        return StreamControl::Continue;
    }
    std::string body_;

private:
    std::size_t limit_;
};

// Pieces are cut at arbitrary places, so they go through a LineSplitter. `onHead` is kept by
// reference and must outlive the sink.
class LineSink final : public ResponseSink {
public:
    LineSink(const std::function<StreamControl(const HttpResponseHead&)>& onHead,
             const std::function<StreamControl(std::string_view)>& onLine, std::size_t maxLine)
        : onHead_(onHead), splitter_(onLine, maxLine) {}
    StreamControl head(const HttpResponseHead& head) override { return onHead_(head); }
    StreamControl body(std::string_view bytes) override { return splitter_.feed(bytes); }
    StreamControl finish() { return splitter_.finish(); }

private:
    const std::function<StreamControl(const HttpResponseHead&)>& onHead_;
    LineSplitter splitter_;
};

// Passes pieces on as they come, so a caller must not take one for a whole record. Both functions
// are kept by reference and must outlive the sink.
class PieceSink final : public ResponseSink {
public:
    PieceSink(const std::function<StreamControl(const HttpResponseHead&)>& onHead,
              const std::function<StreamControl(std::string_view)>& onBytes)
        : onHead_(onHead), onBytes_(onBytes) {}
    StreamControl head(const HttpResponseHead& head) override { return onHead_(head); }
    StreamControl body(std::string_view bytes) override { return onBytes_(bytes); }

private:
    const std::function<StreamControl(const HttpResponseHead&)>& onHead_;
    const std::function<StreamControl(std::string_view)>& onBytes_;
};

// Streams a 200 body into a private file beside the destination; anything else is not kept.
class FileSink final : public ResponseSink {
public:
    explicit FileSink(const std::filesystem::path& destination) : destination_(destination) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    // Removes the temporary file unless commit() has succeeded.
    ~FileSink() override { discard(); }

    StreamControl head(const HttpResponseHead& head) override {
        // Stops without setting writeFailed_, which is how download() tells another status from a
        // disk error.
        if (head.status != 200) {
            return StreamControl::Stop;
        }
        // A fixed short name: one built from the destination's could exceed the name limit.
        std::string pattern = (destination_.parent_path() / ".velk-download-XXXXXX").string();
        // mkstemp opens with O_EXCL and mode 0600: nobody else's file is ever written.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            writeFailed_ = true;
            return StreamControl::Stop;
        }
        // mkostemp has put the real name into `pattern`. It is stored only now, so that discard()
        // does not unlink a file that was never created.
        temporary_ = pattern;
        return StreamControl::Continue;
    }

    StreamControl body(std::string_view bytes) override {
        while (!bytes.empty()) {
            // write() may take only part of the bytes, so the loop goes on with the rest; after
            // EINTR nothing was written and the call is repeated.
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                writeFailed_ = true;
                return StreamControl::Stop;
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return StreamControl::Continue;
    }

    // Makes the complete file appear at the destination in one step.
    bool commit() {
        if (fd_ < 0 || writeFailed_) {
            return false;
        }
        // The data is forced to disk before the rename, or a crash could leave the destination
        // name on an incomplete file.
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        // Cleared even when close() reported an error: Linux has released the descriptor by then,
        // and a second close could hit one opened elsewhere.
        fd_ = -1;
        // The temporary file lies in the destination's folder, so rename() stays within one file
        // system and replaces an older file atomically. On failure temporary_ keeps its name and
        // the destructor removes the file.
        if (!synced || !closed || ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
            return false;
        }
        temporary_.clear();
        return true;
    }

    bool writeFailed() const { return writeFailed_; }

private:
    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            temporary_.clear();
        }
    }

    std::filesystem::path destination_;
    std::string temporary_;
    int fd_ = -1;
    bool writeFailed_ = false;
};

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The system's bundle and the extra authority in one PEM blob: libcurl takes either a file or
// a blob, and the extra one must add to the system's trust, not replace it.
std::optional<std::string> combinedCaBundle(const std::optional<std::filesystem::path>& extra) {
    if (!extra) {
        return std::nullopt;
    }
    std::string systemBundlePath = fallbackSystemBundle;
    Easy probe(curl_easy_init());
    char* defaultPath = nullptr;
    if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &defaultPath) == CURLE_OK && defaultPath) {
        systemBundlePath = defaultPath;
    }
    // An unreadable system bundle counts as empty, so the blob then holds the extra authority
    // alone. An unreadable extra file gives no blob at all, and libcurl keeps its default trust.
    std::string bundle = readFile(systemBundlePath).value_or("");
    std::optional<std::string> extraBytes = readFile(*extra);
    if (!extraBytes) {
        return std::nullopt;
    }
    // Keeps the last line of the system's bundle apart from the first line of the extra one when
    // the former has no final line break.
    bundle += '\n';
    bundle += *extraBytes;
    return bundle;
}

}  // namespace

std::unique_ptr<CurlHttpClient> CurlHttpClient::fromEnvironment() {
    CurlHttpClientOptions options;
    if (auto bundle = linux_platform::processEnvironment()("VELK_CA_BUNDLE"); bundle && !bundle->empty()) {
        options.extraCaBundle = *bundle;
    }
    return std::make_unique<CurlHttpClient>(std::move(options));
}

CurlHttpClient::CurlHttpClient(CurlHttpClientOptions options) : options_(std::move(options)) {
    // Must come first: combinedCaBundle() may already create an easy handle.
    initialiseCurlOnce();
    // Read once, so a later change to either file is seen only by a new client.
    caBundle_ = combinedCaBundle(options_.extraCaBundle);
}

CurlHttpClient::~CurlHttpClient() = default;

// Any final status counts as a response, also 404 or 500; nullopt means that no complete body
// within maxBodyBytes arrived.
std::optional<HttpResponse> CurlHttpClient::send(const HttpRequest& request) {
    WholeBodySink sink(request.maxBodyBytes);
    TransferResult result = transfer(request, sink, caBundle_ ? &*caBundle_ : nullptr);
    if (result.outcome != Outcome::Finished) {
        return std::nullopt;
    }
    return HttpResponse{std::move(result.head), std::move(sink.body_)};
}

// nullopt means that onHead was never called, while a Failed result keeps the head and may follow
// lines already delivered.
std::optional<HttpClient::StreamResult> CurlHttpClient::streamLines(
    const HttpRequest& request, const std::function<StreamControl(const HttpResponseHead&)>& onHead,
    const std::function<StreamControl(std::string_view line)>& onLine) {
    LineSink sink(onHead, onLine, request.maxLineBytes);
    TransferResult result = transfer(request, sink, caBundle_ ? &*caBundle_ : nullptr);
    switch (result.outcome) {
        case Outcome::NoHead:
            return std::nullopt;
        case Outcome::Finished: {
            // A last line without a break counts once the body has really ended.
            const StreamEnd end = sink.finish() == StreamControl::Stop ? StreamEnd::Stopped : StreamEnd::Finished;
            return StreamResult{std::move(result.head), end};
        }
        case Outcome::Stopped:
            return StreamResult{std::move(result.head), StreamEnd::Stopped};
        // finish() is left out here, so a line cut off by the broken connection is not offered as
        // a complete one.
        case Outcome::Failed:
            return StreamResult{std::move(result.head), StreamEnd::Failed};
    }
    return std::nullopt;
}

// Works like streamLines() but without reassembly, so nothing has to be flushed at the end of the
// body.
std::optional<HttpClient::StreamResult> CurlHttpClient::streamBody(
    const HttpRequest& request, const std::function<StreamControl(const HttpResponseHead&)>& onHead,
    const std::function<StreamControl(std::string_view bytes)>& onBytes) {
    PieceSink sink(onHead, onBytes);
    TransferResult result = transfer(request, sink, caBundle_ ? &*caBundle_ : nullptr);
    switch (result.outcome) {
        case Outcome::NoHead:
            return std::nullopt;
        case Outcome::Finished:
            return StreamResult{std::move(result.head), StreamEnd::Finished};
        case Outcome::Stopped:
            return StreamResult{std::move(result.head), StreamEnd::Stopped};
        case Outcome::Failed:
            return StreamResult{std::move(result.head), StreamEnd::Failed};
    }
    return std::nullopt;
}

// The destination is touched only by commit(), so after nullopt or a status other than 200 a file
// already there stays as it was.
std::optional<HttpClient::DownloadResult> CurlHttpClient::download(const HttpRequest& request,
                                                                   const std::filesystem::path& destination) {
    FileSink sink(destination);
    TransferResult result = transfer(request, sink, caBundle_ ? &*caBundle_ : nullptr);
    switch (result.outcome) {
        case Outcome::NoHead:
        case Outcome::Failed:
            return std::nullopt;
        case Outcome::Stopped:
            // Stopped by the sink: either not a 200 (an answer, nothing saved) or a write failure.
            if (sink.writeFailed()) {
                return std::nullopt;
            }
            return DownloadResult{std::move(result.head), false};
        case Outcome::Finished:
            // A full body is not enough: flushing, closing or renaming may still fail, and then no
            // file may be reported.
            if (!sink.commit()) {
                return std::nullopt;
            }
            return DownloadResult{std::move(result.head), true};
    }
    return std::nullopt;
}

}  // namespace velk
