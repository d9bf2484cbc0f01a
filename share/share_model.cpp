#include "share/share_model.h"

#include <system_error>
#include <utility>

namespace velk::share {

namespace {

void removeFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A loaded item on its way to the main thread. Its private folder goes with it unless the
// model takes the item: the model may be gone, cancelled, or the task dropped unrun.
class Loaded {
public:
    Loaded(std::optional<ShareLoader::Got> got, std::optional<std::filesystem::path> privateFolder)
        : got_(std::move(got)), privateFolder_(std::move(privateFolder)) {}
    ~Loaded() {
        if (privateFolder_) removeFolder(*privateFolder_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    std::optional<ShareLoader::Got> takeItem() { return std::exchange(got_, std::nullopt); }
    std::optional<std::filesystem::path> takeFolder() { return std::exchange(privateFolder_, std::nullopt); }

private:
    std::optional<ShareLoader::Got> got_;
    std::optional<std::filesystem::path> privateFolder_;
};

}  // namespace

ShareModel::ShareModel(Ports ports, std::vector<MacShareInbox::Voice> voices)
    : ports_(ports), voices_(std::move(voices)) {}

ShareModel::~ShareModel() { discardCopies(); }

void ShareModel::setBot(std::optional<std::string> bot) {
    if (bot == bot_) return;
    bot_ = std::move(bot);
    notify(Field::bot);
}

void ShareModel::setDone(Done done) {
    done_ = std::move(done);
    notify(Field::done);
}

void ShareModel::observe(Observer observer) { observers_.push_back(std::move(observer)); }

void ShareModel::load(std::vector<std::shared_ptr<ItemProvider>> providers, std::shared_ptr<void> keepAlive) {
    if (providers.size() > maximumItems) providers.resize(maximumItems);
    pending_ = std::move(providers);
    nextItem_ = 0;
    loadNext(std::move(keepAlive));
}

// `keepAlive` travels with the pass from task to task rather than being held by the model:
// the model may belong to what it keeps alive, and a main thread that stops before the pass
// ends must still let it go when its queued tasks are dropped.
void ShareModel::loadNext(std::shared_ptr<void> keepAlive) {
    if (cancelled_) {
        pending_.clear();
        return;
    }
    if (nextItem_ == pending_.size()) {
        finishPass();
        return;
    }
    auto provider = pending_[nextItem_++];
    std::weak_ptr<bool> alive = alive_;
    ports_.background.post([this, provider, alive, keepAlive = std::move(keepAlive), &files = ports_.files, &images = ports_.images,
                            &mainThread = ports_.mainThread]() mutable {
        auto got = ShareLoader::load(*provider, files, images);
        std::optional<std::filesystem::path> folder;
        if (got && got->file()) folder = ShareLoader::privateFolder(*got->file(), files);
        auto loaded = std::make_shared<Loaded>(std::move(got), std::move(folder));
        mainThread.post([this, alive, loaded, keepAlive = std::move(keepAlive)]() mutable {
            if (alive.expired()) return;
            apply(loaded->takeItem(), loaded->takeFolder());
            loadNext(std::move(keepAlive));
        });
    });
}

void ShareModel::apply(std::optional<ShareLoader::Got> got, std::optional<std::filesystem::path> privateFolder) {
    if (privateFolder) {
        // A share that already ended keeps nothing more.
        if (cancelled_ || handedOffBatch_) {
            removeFolder(*privateFolder);
            return;
        }
        privateFolders_.push_back(std::move(*privateFolder));
    }
    if (!got) return;
    if (const auto* words = got->words()) {
        setText(text_.empty() ? words->text : text_ + "\n" + words->text);
    } else if (const auto* file = got->file()) {
        picked_.push_back(*file);
        notify(Field::picked);
    }
}

void ShareModel::finishPass() {
    pending_.clear();
    setState(!picked_.empty() || !text_.empty() ? State::ready : State::failed);
    if (bot_ && state_ == State::ready) send();
}

void ShareModel::send() {
    // A cancelled share, or one already handed off, writes nothing more.
    if (!bot_ || cancelled_ || handedOffBatch_) return;
    std::vector<MacShareInbox::OutgoingFile> files;
    files.reserve(picked_.size());
    for (const Picked& item : picked_) files.push_back({item.url, item.name, item.ext, item.preview});
    auto batch = MacShareInbox::write(ports_.contract, ports_.files, *bot_, text_, files, ports_.stop);
    // Moved or not, the copies have served: a failed share is final.
    discardCopies();
    if (!batch) {
        setState(State::failed);
        return;
    }
    handedOffBatch_ = std::move(batch);
    auto done = done_;
    done(ShareEnd::handedOff);
}

void ShareModel::pick(const MacShareInbox::Voice& voice) {
    setBot(voice.slug);
    if (state_ == State::ready) send();
}

void ShareModel::cancel() {
    cancelled_ = true;
    discardCopies();
    auto done = done_;
    done(ShareEnd::cancelled);
}

void ShareModel::discardCopies() {
    for (const auto& folder : privateFolders_) removeFolder(folder);
    privateFolders_.clear();
}

void ShareModel::setState(State state) {
    if (state == state_) return;
    state_ = state;
    notify(Field::state);
}

void ShareModel::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    notify(Field::text);
}

void ShareModel::notify(Field field) {
    auto observers = observers_;
    for (const Observer& observer : observers) observer(field);
}

}  // namespace velk::share
