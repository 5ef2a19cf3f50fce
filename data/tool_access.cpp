// avtoreestr-db access: puts a login role of a PostgreSQL server in the
// group that reads the enterprise's tables, or the one that also changes
// them, or takes it out of both.
#include "data/schemaversion.h"
#include "data/tool.h"
#include "data/tool_commands.h"
#include "platform/db/dataset/datalink.h"
#include "platform/db/provider/passwords.h"
#include "platform/rtl/exceptions.h"

namespace tool {

namespace {

// A text for the server that no name can break out of: its UTF-8 bytes in
// hexadecimal. The server quotes it as an identifier itself (format's %I).
QString textValue(const QString &value)
{
    // The digits 0-9 and a-f cannot close the SQL literal: d'1 is sent as 642731 and decoded by
    // the server. The result is an SQL expression, so it goes into a query without quotes around
    // it.
    return QStringLiteral("convert_from(decode('%1', 'hex'), 'UTF8')").arg(QLatin1String(value.toUtf8().toHex()));
}

// Counts direct memberships only; one that comes through another role is not seen. The test is for
// more than zero because the server may hold a row for each role that granted the same membership.
bool isMember(db::ProviderSession &s, const QString &user, const char *group)
{
    return s.scalar(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_auth_members m"
                                   " JOIN pg_catalog.pg_roles g ON g.oid = m.roleid"
                                   " JOIN pg_catalog.pg_roles u ON u.oid = m.member"
                                   " WHERE g.rolname = '%1' AND u.rolname = %2")
                        .arg(QLatin1String(group), textValue(user)))
               .toLongLong()
        > 0;
}

// GRANT or REVOKE of a group, its names quoted by the server.
QString membershipStatement(db::ProviderSession &s, bool grant, const QString &user, const char *group)
{
    return s.scalar(QStringLiteral("SELECT format('%1 %I %2 %I', '%3', %4)")
                        .arg(grant ? QStringLiteral("GRANT") : QStringLiteral("REVOKE"),
                             grant ? QStringLiteral("TO") : QStringLiteral("FROM"), QLatin1String(group),
                             textValue(user)))
        .toString();
}

// Compares the characters, not the pointers. Any group other than the clerks' gets the reader
// wording, so a third group would need a case of its own.
QString whatGroupGives(const char *group)
{
    return qstrcmp(group, data::kClerkGroup) == 0 ? QStringLiteral("reads, adds, changes and deletes rows")
                                                  : QStringLiteral("reads rows only");
}

} // namespace

// Prints nothing when both groups exist, so a caller need not check first.
void noteMissingGroups(db::ProviderSession &session)
{
    const QStringList missing = data::missingGroups(session);
    if (missing.isEmpty())
        return;
    err(QStringLiteral("NOTE the group role(s) %1 do not exist, and this user may not make roles (CREATEROLE): "
                       "the tables are open to their owner only. 'avtoreestr-db access', run here by a user with "
                       "CREATEROLE, makes them with their rights.")
            .arg(missing.join(QStringLiteral(", "))));
}

// Compares the memberships the user has with the ones asked for and changes only the difference,
// which is why a second run finds nothing to do. The arguments are checked before any connection
// is made, and the result is read back from the server before success is reported. Returns Usage
// for bad arguments, Failed when the request could not be met and Ok otherwise.
int runAccess(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The PostgreSQL database instead of the data link's: a libpq "
                                                   "connection string or URI."),
                                    QStringLiteral("connection string"));
    parser.addOption(server);
    parser.addPositionalArgument(QStringLiteral("user"), QStringLiteral("A login role of the server."));
    parser.addPositionalArgument(QStringLiteral("right"),
                                 QStringLiteral("reader (reads only), clerk (also adds, changes and deletes rows) "
                                                "or none (neither)."),
                                 QStringLiteral("reader|clerk|none"));
    int status = Ok;
    if (!parse(parser,
               arguments,
               QStringLiteral("Puts a login role of the PostgreSQL server in the group %1 (reads the tables and "
                              "the queries)\nor %2 (also adds, changes and deletes rows), or takes it out of both. "
                              "A second run changes nothing.")
                   .arg(QLatin1String(data::kReaderGroup), QLatin1String(data::kClerkGroup)),
               status))
        return status;
    const QString command = QStringLiteral("access");
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return usageError(command, QStringLiteral("give a user and one of reader, clerk, none"));
    const QString user = positional[0];
    const QString right = positional[1];
    // Stays null for none, which makes both groups unwanted in the loops below.
    const char *wanted = nullptr;
    if (right == QLatin1String("reader"))
        wanted = data::kReaderGroup;
    else if (right == QLatin1String("clerk"))
        wanted = data::kClerkGroup;
    else if (right != QLatin1String("none"))
        return usageError(command, QStringLiteral("'%1' is not one of reader, clerk, none").arg(right));
    if (user.isEmpty())
        return usageError(command, QStringLiteral("the user's name is empty"));

    db::Provider *provider = nullptr;
    db::ConnectionProperties props;
    // An explicit --server bypasses the data-link file altogether, so the command also works on a
    // machine that has none or whose link names another database.
    if (parser.isSet(server)) {
        provider = db::findProvider(QStringLiteral("PostgreSQL"));
        props.insert(QStringLiteral("DATA SOURCE"), parser.value(server));
    } else if (!dataLinkDatabase(props, provider)) {
        return Failed;
    }
    // Database files have no roles to grant, so the command ends here before it connects.
    if (provider->fileMaintenance()) {
        err(QStringLiteral("The data link names a database file: there, the file's permissions decide who may "
                           "change it (a user who may only read it opens it read-only). 'access' serves a "
                           "PostgreSQL database."));
        return Failed;
    }

    try {
        db::ConnectOptions options;
        options.origin = parser.isSet(server) ? QStringLiteral("The connection string") : QString();
        auto session = provider->create(props, options);
        const QVariant login = session->scalar(
            QStringLiteral("SELECT rolcanlogin::text FROM pg_catalog.pg_roles WHERE rolname = %1").arg(textValue(user)));
        // An invalid value means that no row matched, so the role does not exist. A role that
        // exists but may not log in gives a valid "false" and is dealt with further down.
        if (!login.isValid()) {
            err(QStringLiteral("The server has no role named '%1': create the login first (CREATE ROLE ... LOGIN). "
                               "Nothing was changed.")
                    .arg(user));
            return Failed;
        }
        // The groups are roles too and pass the lookup above, so they are refused by name;
        // otherwise one group could be made a member of the other.
        if (user == QLatin1String(data::kReaderGroup) || user == QLatin1String(data::kClerkGroup)) {
            err(QStringLiteral("'%1' is one of the groups, not a login. Nothing was changed.").arg(user));
            return Failed;
        }
        // The query casts the boolean to text, which PostgreSQL spells out as true, unlike the
        // bare t of an uncast one. This is only a note, since a role without login can still be a
        // member.
        if (login.toString() != QLatin1String("true"))
            out(QStringLiteral("Note: the role '%1' may not log in.").arg(user));

        // Taking a user out needs no groups to be made: a missing group has no members, so the
        // loop below finds nothing to revoke from it.
        if (wanted && !data::missingGroups(*session).isEmpty()) {
            // The groups and their rights, where this user may make them.
            auto tx = session->beginTransaction();
            // In one transaction, so the groups and their rights appear together or not at all.
            tx->executeScript(data::grantsScript());
            tx->commit();
            // The script's success is not taken as proof that the role exists, so the server is
            // asked again. Only the wanted group matters here, as the other is at most one to
            // leave.
            if (data::missingGroups(*session).contains(QLatin1String(wanted))) {
                err(QStringLiteral("The group role %1 does not exist, and this user may not make roles "
                                   "(CREATEROLE). Nothing was changed.")
                        .arg(QLatin1String(wanted)));
                return Failed;
            }
            out(QStringLiteral("Made the group roles %1 and %2 and gave them their rights.")
                    .arg(QLatin1String(data::kReaderGroup), QLatin1String(data::kClerkGroup)));
        }

        QStringList statements, said;
        // Both groups are visited, so a user ends up in one at most. Turning a reader into a clerk
        // finds avtoreestr_reader held but not wanted, giving a REVOKE, and avtoreestr_clerk
        // wanted but not held, giving a GRANT.
        for (const char *group : {data::kReaderGroup, data::kClerkGroup}) {
            const bool in = isMember(*session, user, group);
            const bool want = wanted && qstrcmp(group, wanted) == 0;
            if (in == want)
                continue;
            statements << membershipStatement(*session, want, user, group) + u';';
            // The messages are held back until the memberships have been confirmed, so a change
            // that did not take effect is not announced.
            said << (want ? QStringLiteral("Put '%1' in %2 (%3).").arg(user, QLatin1String(group), whatGroupGives(group))
                          : QStringLiteral("Took '%1' out of %2.").arg(user, QLatin1String(group)));
        }
        if (statements.isEmpty()) {
            out(wanted ? QStringLiteral("'%1' is already in %2 only: nothing was changed.").arg(user, QLatin1String(wanted))
                       : QStringLiteral("'%1' is in neither group already: nothing was changed.").arg(user));
            return Ok;
        }
        // The REVOKE and the GRANT commit together, so a failure between them cannot leave the
        // user in neither group.
        auto tx = session->beginTransaction();
        tx->executeScript(statements.join(u'\n'));
        tx->commit();
        // A membership another user granted may outlive this user's REVOKE.
        for (const char *group : {data::kReaderGroup, data::kClerkGroup}) {
            const bool want = wanted && qstrcmp(group, wanted) == 0;
            // Read afresh after the commit, and for both groups, including one that needed no
            // statement.
            if (isMember(*session, user, group) != want) {
                err(QStringLiteral("'%1' is still %2 %3: the membership was granted by another user, who must "
                                   "change it.")
                        .arg(user, want ? QStringLiteral("not in") : QStringLiteral("in"), QLatin1String(group)));
                return Failed;
            }
        }
        for (const QString &line : said)
            out(line);
    } catch (const rtl::Exception &e) {
        // An error text may repeat parts of the connection string, password included, so it is
        // masked before it is printed.
        err(db::maskPasswords(rtl::withFullStop(e.message())));
        err(QStringLiteral("Nothing was changed."));
        return Failed;
    }
    return Ok;
}

} // namespace tool
