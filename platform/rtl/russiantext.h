#pragma once
// Russian words beside the platform's English texts, for screen readers:
// the failure messages, the boxes' titles and questions. What is shown
// stays English; a reader says these beside it.
#include <QString>

namespace rtl {

class Exception;

// The Russian wording of one of the platform's texts (a message without
// the full stop the error box adds); empty for a text it does not know,
// such as a database provider's own.
QString russianText(const QString &text);

// What a screen reader says for a failure: the place it happened, then
// the message in Russian; empty when neither is known.
QString russianDescription(const Exception &failure);

} // namespace rtl
