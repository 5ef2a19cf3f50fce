#pragma once
#include "platform/db/provider/provider.h"

namespace db::sqlite {

// Provider=SQLite;Data Source=<database file>[;Mode=Read]
class SqliteProvider : public Provider {
public:
    QString name() const override { return QStringLiteral("SQLite"); }
    std::unique_ptr<ProviderSession> connect(const ConnectionProperties &props,
                                             const ConnectOptions &options) override;
    std::unique_ptr<ProviderSession> create(const ConnectionProperties &props,
                                            const ConnectOptions &options) override;
    // Backups, restores and integrity checks (sqlitemaintenance.cpp).
    FileMaintenance *fileMaintenance() override;
};

// How a declared column type maps to a column kind.
FieldType fieldTypeFromDeclared(const QString &declared, int &size);

} // namespace db::sqlite
