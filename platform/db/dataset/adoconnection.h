#pragma once
// A connection component: its settings are fixed when its window is built;
// it opens at the first open of a dataset and stays open until destroyed.
#include <QObject>
#include <QSet>
#include <functional>
#include <memory>

#include "platform/db/provider/provider.h"

namespace db {

class TADOTable;

enum class ConnectMode { Unknown = 0, Read = 1, Write = 2, ReadWrite = 3, ShareDenyRead = 4,
                         ShareDenyWrite = 8, ShareExclusive = 12, ShareDenyNone = 16 };
enum class CursorLocation { UseServer = 2, UseClient = 3 };

class TADOConnection : public QObject {
    Q_OBJECT
public:
    explicit TADOConnection(QObject *parent = nullptr);
    ~TADOConnection() override;

    QString connectionString() const { return connectionString_; }
    void setConnectionString(const QString &s) { connectionString_ = s; }
    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool on) { loginPrompt_ = on; }
    ConnectMode mode() const { return mode_; }
    void setMode(ConnectMode m) { mode_ = m; }
    // Kept as stored; a data-link connection string names its own provider.
    QString provider() const { return provider_; }
    void setProvider(const QString &p) { provider_ = p; }
    bool keepConnection() const { return keepConnection_; }
    void setKeepConnection(bool on) { keepConnection_ = on; }
    CursorLocation cursorLocation() const { return cursorLocation_; }
    int connectionTimeout() const { return connectionTimeout_; }
    void setConnectionTimeout(int s) { connectionTimeout_ = s; }
    int commandTimeout() const { return commandTimeout_; }
    void setCommandTimeout(int s) { commandTimeout_ = s; }

    bool connected() const { return session_ != nullptr; }
    // Throws rtl::EOleException when the connection cannot be made; stays closed then.
    void open();
    // Closes every dataset on this connection first.
    void close();

    ProviderSession *session() const { return session_.get(); }
    // The provider of the open session, by its own name.
    const QString &providerName() const { return providerName_; }

    // Hears every connection's new session before any table opens on it,
    // for a look the program as a whole takes at its database. It must not
    // throw.
    using OpenedHook = std::function<void(ProviderSession &session, const QString &provider)>;
    static void setOpenedHook(OpenedHook hook);

    // The provider properties the connection string leads to (data-link
    // file read when it is "FILE NAME=..."). Throws like open().
    ConnectionProperties resolveProperties() const;

    // Datasets that follow other connections' commits (TADOTable::setFollowsOthers);
    // the connection watches for them while any does.
    void follow(TADOTable *t, bool on);

private:
    friend class TADOTable;
    friend class ChangeWatch;
    QString connectionString_;
    bool loginPrompt_ = true;
    ConnectMode mode_ = ConnectMode::Unknown;
    QString provider_;
    bool keepConnection_ = true;
    CursorLocation cursorLocation_ = CursorLocation::UseClient;
    int connectionTimeout_ = 15;
    int commandTimeout_ = 30;
    static OpenedHook &openedHook();
    std::unique_ptr<ProviderSession> session_;
    QString providerName_;
    QSet<TADOTable *> datasets_;
    std::unique_ptr<class ChangeWatch> watch_;
};

} // namespace db
