/*
 * Gives the text clean-up and the exception the same code.
 */
#include "failure.h"

#include "platform/rtl/exceptions.h"

namespace db {

void fail(const QString &text)
{
    throw rtl::EOleException(rtl::normaliseProviderText(text, rtl::E_FAIL_CODE), rtl::E_FAIL_CODE);
}

} // namespace db
