// A provider plugin of this build that holds another provider than the one
// its file name stands for: put where the PostgreSQL plugin belongs, it
// must be refused, never taken for PostgreSQL.
#include <QObject>

#include "platform/db/provider/providerplugin.h"
#include "platform/rtl/exceptions.h"

namespace {

class OtherProvider : public db::Provider {
public:
    QString name() const override { return QStringLiteral("SQLite"); }
    std::unique_ptr<db::ProviderSession> connect(const db::ConnectionProperties &, const db::ConnectOptions &) override
    {
        throw rtl::EOleException(QStringLiteral("the other provider was used"), rtl::E_FAIL_CODE);
    }
    std::unique_ptr<db::ProviderSession> create(const db::ConnectionProperties &, const db::ConnectOptions &) override
    {
        throw rtl::EOleException(QStringLiteral("the other provider was used"), rtl::E_FAIL_CODE);
    }
};

class OtherPlugin : public QObject, public db::ProviderPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AV_PROVIDER_PLUGIN_IID)
    Q_INTERFACES(db::ProviderPlugin)
public:
    db::Provider *provider() override { return &provider_; }

private:
    OtherProvider provider_;
};

} // namespace

#include "otherprovider.moc"
