#pragma once
// libpq for the tests and benchmarks that talk to the server as another
// program would. It is opened at run time, never linked: only the
// provider's plugin links libpq, and the programs that test the provider
// must reach it through the plugin as the desktop program does.
#include <QLibrary>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>

namespace pq {

#define AV_LIBPQ_FUNCTIONS(X)                                                                                  \
    X(PQclear) X(PQconnectdb) X(PQconninfoFree) X(PQconsumeInput) X(PQconninfoParse) X(PQerrorMessage) X(PQexec)              \
    X(PQexecParams) X(PQexecPrepared) X(PQfinish) X(PQfreemem) X(PQgetisnull) X(PQgetlength) X(PQgetvalue)     \
    X(PQhost) X(PQnfields) X(PQnotifies) X(PQntuples) X(PQparameterStatus) X(PQprepare) X(PQresultErrorMessage)            \
    X(PQresultStatus) X(PQsetNoticeProcessor) X(PQsocket) X(PQstatus)

struct Library {
#define AV_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    AV_LIBPQ_FUNCTIONS(AV_LIBPQ_MEMBER)
#undef AV_LIBPQ_MEMBER
};

inline const Library &lib()
{
    static const Library loaded = [] {
        QLibrary so(QStringLiteral("pq"), 5);
        if (!so.load()) {
            std::fprintf(stderr, "cannot open libpq: %s\n", qPrintable(so.errorString()));
            std::abort();
        }
        Library l;
#define AV_LIBPQ_RESOLVE(name)                                                                                 \
    if (!(l.name = reinterpret_cast<decltype(&::name)>(so.resolve(#name)))) {                                  \
        std::fprintf(stderr, "libpq has no %s\n", #name);                                                     \
        std::abort();                                                                                          \
    }
        AV_LIBPQ_FUNCTIONS(AV_LIBPQ_RESOLVE)
#undef AV_LIBPQ_RESOLVE
        return l;
    }();
    return loaded;
}

#undef AV_LIBPQ_FUNCTIONS

} // namespace pq
