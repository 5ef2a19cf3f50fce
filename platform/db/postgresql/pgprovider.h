#pragma once
#include "platform/db/provider/provider.h"

namespace db::postgresql {

// Provider=PostgreSQL;Data Source=<libpq connection string or URI>[;Mode=Read]
// for example Data Source=service=avtoreestr, or host=db.local dbname=avto
// user=clerk. Passwords come from libpq's password file or service file,
// never from the data link.
class PostgresProvider : public Provider {
public:
    QString name() const override { return QStringLiteral("PostgreSQL"); }
    std::unique_ptr<ProviderSession> connect(const ConnectionProperties &props,
                                             const ConnectOptions &options) override;
    // Connects to an existing database that must accept changes; the
    // set-up tool decides what "empty" means for it.
    std::unique_ptr<ProviderSession> create(const ConnectionProperties &props,
                                            const ConnectOptions &options) override;
    // pg_dump / pg_restore for the data link's database (pgtools.cpp).
    QString serverToolCommand(const ConnectionProperties &props, bool restore, const QString &file) const override;
    QStringList secretsIn(const QString &dataSource) const override;
};

} // namespace db::postgresql
