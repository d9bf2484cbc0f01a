/*
 * Stands between the share model and the QML sheet. Reads go to the model or the texts each time
 * and keep no copy here, so the model stays the one source of state. Its notifications come in
 * through a single observer and leave as property change signals. The user's actions travel the
 * other way: pick() and done() call into the model, which may end the share before they return.
 */
#include "share/sheet/share_model_adapter.h"

#include <algorithm>
#include <string_view>

#include <QPointer>
#include <QVariantMap>

#include "share/sheet/avatar_image.h"

namespace velk::share {
namespace {

QString fromUtf8(std::string_view text) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ShareModelAdapter::ShareModelAdapter(ShareModel& model, ContractPorts ports, const sheet_strings::SheetTexts& texts,
                                     sheet_strings::LeftOutCounts leftOut, QObject* parent)
    : QObject(parent), model_(model), ports_(ports), texts_(texts), leftOut_(leftOut) {
    // The model cannot drop an observer, so the adapter is watched and skipped once gone.
    model_.observe([self = QPointer<ShareModelAdapter>(this)](ShareModel::Field field) {
        if (self) self->modelChanged(field);
    });
}

void ShareModelAdapter::modelChanged(ShareModel::Field field) {
    switch (field) {
        case ShareModel::Field::state: emit stateChanged(); break;
        case ShareModel::Field::picked: emit pickedChanged(); break;
        case ShareModel::Field::text: emit textChanged(); break;
        // Refreshes both bot and hasBot, which share this signal.
        case ShareModel::Field::bot: emit botChanged(); break;
        case ShareModel::Field::done: emit doneChanged(); break;
    }
}

SheetState::Value ShareModelAdapter::state() const {
    switch (model_.state()) {
        case ShareModel::State::loading: return SheetState::Loading;
        case ShareModel::State::ready: return SheetState::Ready;
        case ShareModel::State::failed: return SheetState::Failed;
    }
    // Reached only by a value none of the cases names; without a default, compilers can warn when
    // a state is added.
    return SheetState::Loading;
}

QString ShareModelAdapter::text() const { return fromUtf8(model_.text()); }

// No bot and an empty slug both read as empty text here; hasBot() tells them apart.
QString ShareModelAdapter::bot() const { return model_.bot() ? fromUtf8(*model_.bot()) : QString(); }

bool ShareModelAdapter::hasBot() const { return model_.bot().has_value(); }

int ShareModelAdapter::pickedCount() const { return static_cast<int>(model_.picked().size()); }

// Built anew on each read, but the property is CONSTANT, so bindings are not told if the voices
// change.
QVariantList ShareModelAdapter::voices() const {
    QVariantList list;
    for (const auto& voice : model_.voices()) {
        list.append(QVariantMap{{"slug", fromUtf8(voice.slug)}, {"name", fromUtf8(voice.name)}});
    }
    return list;
}

QString ShareModelAdapter::takingText() const {
    return fromUtf8(texts_.text(sheet_strings::SheetText::taking));
}

QString ShareModelAdapter::failedText() const {
    return fromUtf8(texts_.text(sheet_strings::SheetText::failed));
}

QString ShareModelAdapter::sendToText() const {
    return fromUtf8(texts_.text(sheet_strings::SheetText::sendTo));
}

QString ShareModelAdapter::cancelText() const {
    return fromUtf8(texts_.text(sheet_strings::SheetText::cancel));
}

QString ShareModelAdapter::leftOutNote() const { return fromUtf8(texts_.leftOutNote(leftOut_)); }

QImage ShareModelAdapter::avatar(const QString& slug) const {
    return avatar_image::loadAvatar(ports_, slug.toStdString()).value_or(QImage());
}

void ShareModelAdapter::pick(const QString& slug) {
    const std::string wanted = slug.toStdString();
    const auto& voices = model_.voices();
    // Slugs are compared exactly, and the first match wins if two voices share one.
    auto voice = std::find_if(voices.begin(), voices.end(), [&](const auto& v) { return v.slug == wanted; });
    if (voice == voices.end()) return;
    // Copied: picking may end the share, and nothing of the model is held across that.
    const MacShareInbox::Voice chosen = *voice;
    model_.pick(chosen);
}

void ShareModelAdapter::done(bool handedOff) {
    if (!handedOff) {
        model_.cancel();
        return;
    }
    // A local copy keeps the callback alive while it runs, even if the model's own is replaced.
    // Under QtShareHost it runs the controller's handler, then quits the window's loop.
    auto finish = model_.done();
    finish(ShareEnd::handedOff);
}

}  // namespace velk::share
