// The PostgreSQL provider as a plugin: only this library needs libpq.
#include <QObject>

#include "platform/db/postgresql/pgprovider.h"
#include "platform/db/provider/providerplugin.h"

namespace db::postgresql {

class PostgresPlugin : public QObject, public ProviderPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AV_PROVIDER_PLUGIN_IID)
    Q_INTERFACES(db::ProviderPlugin)
public:
    Provider *provider() override { return &provider_; }

private:
    PostgresProvider provider_;
};

} // namespace db::postgresql

#include "pgplugin.moc"
