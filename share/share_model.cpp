#include "share/share_model.h"

#include <utility>

namespace velk {

ShareModel::ShareModel(Ports ports, std::vector<MacShareInbox::Voice> voices)
    : ports_(ports), voices_(std::move(voices)) {}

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
    ports_.background.post([this, provider, alive, keepAlive = std::move(keepAlive), &files = ports_.files,
                            &mainThread = ports_.mainThread]() mutable {
        auto got = ShareLoader::load(*provider, files);
        mainThread.post([this, alive, got = std::move(got), keepAlive = std::move(keepAlive)]() mutable {
            if (alive.expired()) return;
            apply(got);
            loadNext(std::move(keepAlive));
        });
    });
}

void ShareModel::apply(const std::optional<ShareLoader::Got>& got) {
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
    auto batch = MacShareInbox::write(ports_.contract, ports_.files, *bot_, text_, files);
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
    auto done = done_;
    done(ShareEnd::cancelled);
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

}  // namespace velk
