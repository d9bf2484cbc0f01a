#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include "common/contract.h"
#include "share/share_model.h"
#include "share/sheet/sheet_state.h"
#include "share/sheet/sheet_strings.h"

namespace velk::share {

// The share model as the Qt Quick sheet reads it. Each property's change signal fires exactly
// when the model notifies a change of that field, so an equal write redraws nothing. The
// strings and pictures are read afresh on every call, as the sheet is built.
class ShareModelAdapter : public QObject {
    Q_OBJECT
    Q_PROPERTY(velk::share::SheetState::Value state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(QString bot READ bot NOTIFY botChanged)
    Q_PROPERTY(bool hasBot READ hasBot NOTIFY botChanged)
    Q_PROPERTY(int pickedCount READ pickedCount NOTIFY pickedChanged)
    Q_PROPERTY(QVariantList voices READ voices CONSTANT)

public:
    // `model`, the ports and the texts must outlive the adapter; the adapter may go first.
    // `leftOut` is what the host did not hand to the model of what it was given.
    ShareModelAdapter(ShareModel& model, ContractPorts ports, const sheet_strings::SheetTexts& texts,
                      sheet_strings::LeftOutCounts leftOut = {}, QObject* parent = nullptr);

    SheetState::Value state() const;
    QString text() const;
    // Empty while the user still has to choose.
    QString bot() const;
    bool hasBot() const;
    int pickedCount() const;
    // Each voice as {"slug", "name"}, in the model's order.
    QVariantList voices() const;

    Q_INVOKABLE QString takingText() const;
    Q_INVOKABLE QString failedText() const;
    Q_INVOKABLE QString sendToText() const;
    Q_INVOKABLE QString cancelText() const;
    // What the share left out, a line per kind; empty when it took everything.
    Q_INVOKABLE QString leftOutNote() const;
    // The voice's picture, or a null image for the placeholder.
    Q_INVOKABLE QImage avatar(const QString& slug) const;

    // The user tapped the voice with this slug; a slug the model does not offer does nothing.
    Q_INVOKABLE void pick(const QString& slug);
    // Ends the share: false is the user's Cancel.
    Q_INVOKABLE void done(bool handedOff);

signals:
    void stateChanged();
    void textChanged();
    void botChanged();
    void pickedChanged();
    void doneChanged();

private:
    void modelChanged(ShareModel::Field field);

    ShareModel& model_;
    ContractPorts ports_;
    const sheet_strings::SheetTexts& texts_;
    sheet_strings::LeftOutCounts leftOut_;
};

}  // namespace velk::share
