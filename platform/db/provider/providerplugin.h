#pragma once
// A provider built as a plugin: loaded only when a data link names it, so a
// desk that never uses that engine never loads the engine's client library.
#include <QtPlugin>

#include "platform/db/provider/provider.h"

namespace db {

class ProviderPlugin {
public:
    virtual ~ProviderPlugin() = default;
    // Lives as long as the plugin, which is never unloaded.
    virtual Provider *provider() = 0;
};

} // namespace db

// AV_PROVIDER_ABI is a digest of the headers the plugin and the program
// share (set by the build), so a plugin built against other ones is refused,
// not misread.
#define AV_PROVIDER_PLUGIN_IID "org.example.Avtoreestr.ProviderPlugin/" AV_PROVIDER_ABI
Q_DECLARE_INTERFACE(db::ProviderPlugin, AV_PROVIDER_PLUGIN_IID)
