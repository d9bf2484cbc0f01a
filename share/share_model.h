#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/contract.h"
#include "common/port/executor.h"
#include "common/port/file_system.h"
#include "share/mac_share_inbox.h"
#include "share/picked.h"
#include "share/port/image_converter.h"
#include "share/port/item_provider.h"
#include "share/share_loader.h"

namespace velk::share {

// How a share request ends.
enum class ShareEnd { handedOff, cancelled };

// The state of one share request, drawn by the sheet. Lives on the main thread: every read
// and write happens there, and the items are loaded elsewhere one at a time, their results
// applied back on the main thread.
class ShareModel {
public:
    enum class State { loading, ready, failed };
    // The observed fields. Writing `state`, `text` or `bot` with the value they already hold
    // notifies nobody; `picked` and `done` notify on every write.
    enum class Field { state, picked, text, bot, done };

    using Done = std::function<void(ShareEnd)>;
    using Observer = std::function<void(Field)>;

    struct Ports {
        ContractPorts contract;
        FileSystem& files;
        ImageConverter& images;
        Executor& mainThread;
        // Where items are loaded; runs its tasks one after another.
        Executor& background;
        // Set when the process is told to end: a hand-off under way is abandoned.
        std::stop_token stop = {};
    };

    static constexpr std::size_t maximumItems = 20;

    ShareModel(Ports ports, std::vector<MacShareInbox::Voice> voices);
    ShareModel(const ShareModel&) = delete;
    ShareModel& operator=(const ShareModel&) = delete;
    // Whatever private copies are still in the temporary directory go with the model.
    ~ShareModel();

    State state() const { return state_; }
    const std::vector<Picked>& picked() const { return picked_; }
    const std::string& text() const { return text_; }
    // The chosen voice's slug; empty while the user still has to choose.
    const std::optional<std::string>& bot() const { return bot_; }
    const std::vector<MacShareInbox::Voice>& voices() const { return voices_; }
    const Done& done() const { return done_; }
    // The batch folder once the share was handed off.
    const std::optional<std::filesystem::path>& handedOffBatch() const { return handedOffBatch_; }

    void setBot(std::optional<std::string> bot);
    void setDone(Done done);
    // Called with the field after each change that notifies.
    void observe(Observer observer);

    // Starts the loading pass over the first 20 providers and returns; the pass goes on as
    // the main thread runs. `keepAlive` is held until the pass ends, or until the
    // tasks carrying it are dropped unrun.
    void load(std::vector<std::shared_ptr<ItemProvider>> providers, std::shared_ptr<void> keepAlive = nullptr);
    // Writes the hand-off for the chosen voice; ends the share, or fails it.
    void send();
    // The user's choice: sends at once when loading is over, else at the end of the pass.
    void pick(const MacShareInbox::Voice& voice);
    // The user's Cancel: ends the share as cancelled and keeps a running pass from
    // reaching `send`.
    void cancel();

private:
    // Removes the items' private folders from the temporary directory: the share is over.
    void discardCopies();
    void loadNext(std::shared_ptr<void> keepAlive);
    void apply(std::optional<ShareLoader::Got> got, std::optional<std::filesystem::path> privateFolder);
    void finishPass();
    void setState(State state);
    void setText(std::string text);
    void notify(Field field);

    Ports ports_;
    State state_ = State::loading;
    std::vector<Picked> picked_;
    std::string text_;
    std::optional<std::string> bot_;
    std::vector<MacShareInbox::Voice> voices_;
    Done done_ = [](ShareEnd) {};

    std::vector<Observer> observers_;
    std::vector<std::shared_ptr<ItemProvider>> pending_;
    std::size_t nextItem_ = 0;
    bool cancelled_ = false;
    std::optional<std::filesystem::path> handedOffBatch_;
    // The private folders of the loaded files, removed when the share ends.
    std::vector<std::filesystem::path> privateFolders_;
    // Results that arrive after the model is gone are dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velk::share
