#pragma once
// The one way a provider reports a failure: the engine's or our own text,
// trimmed as every failure text is, under the generic failure code.
#include <QString>

namespace db {

// Throws rtl::EOleException.
[[noreturn]] void fail(const QString &text);

} // namespace db
