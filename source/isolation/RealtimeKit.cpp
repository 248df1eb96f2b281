/*
 * Asks rtkit over D-Bus for its limits and for real-time scheduling of a thread, through libdbus-1
 * functions looked up at run time. DBusLibrary loads them once per process and is shared; a
 * Connection is made for each public call and closed when that call returns. Within a call the
 * steps keep one order: open the connection, build a message with newCall(), append its arguments,
 * hand it to send(), then read or just release the reply. A failed connection, message or reply
 * leaves its reason in the Connection's error text, which the public functions pass on.
 */
#include "RealtimeKit.h"

#include <dlfcn.h>
#include <algorithm>

namespace quarn::isolation
{
namespace
{
// The few parts of libdbus-1's interface used here, as its headers declare them: the library is
// loaded at run time, and its development headers need not be installed to build.
struct DBusConnection;
struct DBusMessage;

// libdbus-1 writes through a pointer to this struct, so the fields, their order and the bit-fields
// must stay laid out as in the library's own header.
struct DBusError
{
    const char* name;
    const char* message;
    unsigned int dummy1 : 1, dummy2 : 1, dummy3 : 1, dummy4 : 1, dummy5 : 1;
    void* padding1;
};

/** Opaque to its users, and larger than any libdbus-1 makes it. */
struct DBusMessageIter
{
    alignas (void*) unsigned char storage[128];
};

constexpr int systemBus = 1;         // DBUS_BUS_SYSTEM
constexpr int typeInvalid = 0;       // DBUS_TYPE_INVALID
// D-Bus type codes: they tell appendArgs() how to read each pointer it is given, and
// iterGetArgType() returns them for what a reply holds.
constexpr int typeString = 's';
constexpr int typeUint32 = 'u';
constexpr int typeUint64 = 't';
constexpr int typeInt32 = 'i';
constexpr int typeInt64 = 'x';
constexpr int typeVariant = 'v';

constexpr const char* service = "org.freedesktop.RealtimeKit1";
constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";

/** libdbus-1's functions, found once; all null where it is not installed. */
struct DBusLibrary
{
    void (*errorInit) (DBusError*) = nullptr;
    void (*errorFree) (DBusError*) = nullptr;
    DBusConnection* (*busGetPrivate) (int, DBusError*) = nullptr;
    void (*setExitOnDisconnect) (DBusConnection*, unsigned int) = nullptr;
    void (*connectionClose) (DBusConnection*) = nullptr;
    void (*connectionUnref) (DBusConnection*) = nullptr;
    DBusMessage* (*newMethodCall) (const char*, const char*, const char*, const char*) = nullptr;
    unsigned int (*appendArgs) (DBusMessage*, int, ...) = nullptr;
    DBusMessage* (*sendWithReplyAndBlock) (DBusConnection*, DBusMessage*, int, DBusError*) = nullptr;
    void (*messageUnref) (DBusMessage*) = nullptr;
    unsigned int (*iterInit) (DBusMessage*, DBusMessageIter*) = nullptr;
    int (*iterGetArgType) (DBusMessageIter*) = nullptr;
    void (*iterRecurse) (DBusMessageIter*, DBusMessageIter*) = nullptr;
    void (*iterGetBasic) (DBusMessageIter*, void*) = nullptr;
    std::string error;

    // One pointer can stand for all of them because load() clears the whole set when a single
    // lookup fails.
    bool isLoaded() const noexcept { return iterGetBasic != nullptr; }

    static const DBusLibrary& get()
    {
        // Initialising a local static is thread-safe, so concurrent first callers share one load.
        // A failure is kept too: installing the library later has no effect until the process
        // restarts.
        static const DBusLibrary library = load();
        return library;
    }

private:
    template <typename Function>
    static void find (void* handle, const char* name, Function& function, bool& foundAll)
    {
        function = reinterpret_cast<Function> (::dlsym (handle, name));
        // One miss keeps foundAll false through the later lookups, so load() needs a single test
        // at the end.
        foundAll = foundAll && function != nullptr;
    }

    static DBusLibrary load()
    {
        DBusLibrary library;
        // RTLD_NOW makes unresolved symbols fail here rather than in a later call, and RTLD_LOCAL
        // keeps the library's symbols out of the host's lookups. Closing the handle could leave
        // the function pointers dangling.
        auto* handle = ::dlopen ("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL); // kept for the process's life

        if (handle == nullptr)
        {
            library.error = "libdbus-1 is not installed";
            return library;
        }

        bool foundAll = true;
        find (handle, "dbus_error_init", library.errorInit, foundAll);
        find (handle, "dbus_error_free", library.errorFree, foundAll);
        find (handle, "dbus_bus_get_private", library.busGetPrivate, foundAll);
        find (handle, "dbus_connection_set_exit_on_disconnect", library.setExitOnDisconnect, foundAll);
        find (handle, "dbus_connection_close", library.connectionClose, foundAll);
        find (handle, "dbus_connection_unref", library.connectionUnref, foundAll);
        find (handle, "dbus_message_new_method_call", library.newMethodCall, foundAll);
        find (handle, "dbus_message_append_args", library.appendArgs, foundAll);
        find (handle, "dbus_connection_send_with_reply_and_block", library.sendWithReplyAndBlock, foundAll);
        find (handle, "dbus_message_unref", library.messageUnref, foundAll);
        find (handle, "dbus_message_iter_init", library.iterInit, foundAll);
        find (handle, "dbus_message_iter_get_arg_type", library.iterGetArgType, foundAll);
        find (handle, "dbus_message_iter_recurse", library.iterRecurse, foundAll);
        find (handle, "dbus_message_iter_get_basic", library.iterGetBasic, foundAll);

        if (! foundAll)
        {
            // Drops the pointers that were found, so that isLoaded() cannot be true for a partial
            // set.
            library = DBusLibrary();
            library.error = "libdbus-1 lacks functions it should have";
        }

        return library;
    }
};

/** A private connection to the system bus, closed when it goes. */
class Connection
{
public:
    Connection() : library (DBusLibrary::get())
    {
        if (! library.isLoaded())
        {
            error = library.error;
            return;
        }

        DBusError failure {};
        // libdbus-1 requires an initialised error before it can report into it.
        library.errorInit (&failure);
        connection = library.busGetPrivate (systemBus, &failure);

        if (connection == nullptr)
        {
            error = describe (failure, "No connection to the system bus");
            return;
        }

        // libdbus-1 would end the process if the bus went away.
        library.setExitOnDisconnect (connection, 0);
    }

    ~Connection()
    {
        if (connection != nullptr)
        {
            // A private connection has to be closed by its owner before the last reference goes;
            // unref alone does not do it.
            library.connectionClose (connection);
            library.connectionUnref (connection);
        }
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    bool isOpen() const noexcept { return connection != nullptr; }
    const std::string& getError() const noexcept { return error; }

    /** A call of `method` of `interface` on rtkit's object, for its arguments to be appended;
        null, with the error set, when there is no memory for it. */
    DBusMessage* newCall (const char* interface, const char* method)
    {
        auto* message = library.newMethodCall (service, objectPath, interface, method);

        if (message == nullptr)
            error = "Out of memory for a D-Bus message";

        return message;
    }

    /** Sends `message` and waits for the reply (to unref), or null with the error set. Takes
        the message over. */
    DBusMessage* send (DBusMessage* message, bool appended, std::chrono::milliseconds timeout)
    {
        DBusMessage* reply = nullptr;

        // A message whose arguments could not all be appended is not fit to send, so it is only
        // released below.
        if (appended)
        {
            DBusError failure {};
            library.errorInit (&failure);
            reply = library.sendWithReplyAndBlock (connection, message, (int) timeout.count(), &failure);

            if (reply == nullptr)
                error = describe (failure, "rtkit did not answer");
        }
        else
        {
            error = "Out of memory for a D-Bus message";
        }

        // Both paths release the message here, so callers must not touch or unref it after send(),
        // whatever it returns.
        library.messageUnref (message);
        return reply;
    }

    const DBusLibrary& library;

private:
    std::string describe (DBusError& failure, const char* fallback)
    {
        // The text is copied first because errorFree() releases the message it points to.
        std::string text = failure.message != nullptr ? failure.message : fallback;
        library.errorFree (&failure);
        return text;
    }

    DBusConnection* connection = nullptr;
    std::string error;
};

/** rtkit's integer property `name`, from a reply of org.freedesktop.DBus.Properties.Get. */
bool readProperty (Connection& connection, const char* name, std::chrono::milliseconds timeout, std::int64_t& value)
{
    const auto& library = connection.library;
    auto* message = connection.newCall ("org.freedesktop.DBus.Properties", "Get");

    if (message == nullptr)
        return false;

    const char* interface = service;
    // Each argument is passed by address, strings as a pointer to the char pointer, and
    // typeInvalid ends the list. Get takes the interface name, then the property name; rtkit's
    // interface is spelled like its service.
    const auto appended = library.appendArgs (message, typeString, &interface, typeString, &name, typeInvalid) != 0;
    auto* reply = connection.send (message, appended, timeout);

    if (reply == nullptr)
        return false;

    DBusMessageIter outer {}, inner {};
    bool read = false;

    // Get wraps the value in a variant, so the integer is one level down. An empty reply or
    // another type leaves `read` false and the connection's error empty, which queryLimits() tells
    // apart.
    if (library.iterInit (reply, &outer) != 0 && library.iterGetArgType (&outer) == typeVariant)
    {
        library.iterRecurse (&outer, &inner);
        const auto type = library.iterGetArgType (&inner);

        if (type == typeInt32 || type == typeUint32)
        {
            std::int32_t narrow = 0;
            library.iterGetBasic (&inner, &narrow);
            // iterGetBasic() writes just four bytes for these types, hence the 32-bit variable.
            // Going through uint32 keeps large unsigned values positive: 0xffffffff becomes
            // 4294967295, not -1.
            value = type == typeInt32 ? narrow : (std::int64_t) (std::uint32_t) narrow;
            read = true;
        }
        else if (type == typeInt64 || type == typeUint64)
        {
            // An unsigned value above the int64 range arrives here as a negative one, which
            // queryLimits() then raises to 0.
            library.iterGetBasic (&inner, &value);
            read = true;
        }
    }

    library.messageUnref (reply);
    return read;
}
} // namespace

RealtimeKit::Limits RealtimeKit::queryLimits (std::chrono::milliseconds timeout)
{
    // The run time is given explicitly since Limits has no default for it, and error returns hand
    // this value back.
    Limits limits { 0, std::chrono::microseconds (0), {} };
    Connection connection;

    if (! connection.isOpen())
    {
        limits.error = connection.getError();
        return limits;
    }

    std::int64_t priority = 0, runTime = 0;

    if (! readProperty (connection, "MaxRealtimePriority", timeout, priority)
        || ! readProperty (connection, "RTTimeUSecMax", timeout, runTime))
    {
        // An empty error means that a reply did come but held no integer.
        limits.error = connection.getError().empty() ? "rtkit's answer is not what it should be" : connection.getError();
        return limits;
    }

    // Clamped while still 64 bits wide, so narrowing cannot wrap: 4294967297 gives 99, where a
    // bare cast would give 1. A negative value gives 0.
    limits.maxPriority = (int) std::max<std::int64_t> (0, std::min<std::int64_t> (priority, 99));
    limits.maxRunTime = std::chrono::microseconds (std::max<std::int64_t> (0, runTime));
    return limits;
}

std::string RealtimeKit::makeThreadRealtime (std::uint64_t threadId, int priority, std::chrono::milliseconds timeout)
{
    Connection connection;

    if (! connection.isOpen())
        return connection.getError();

    auto* message = connection.newCall (service, "MakeThreadRealtime");

    if (message == nullptr)
        return connection.getError();

    // appendArgs() reads eight and four bytes through these pointers, so the variables must have
    // exactly the widths of their type codes. The priority is sent as given, not clamped to what
    // queryLimits() reports.
    const auto thread = (std::uint64_t) threadId;
    const auto wanted = (std::uint32_t) priority;
    const auto appended = connection.library.appendArgs (message, typeUint64, &thread, typeUint32, &wanted, typeInvalid) != 0;
    auto* reply = connection.send (message, appended, timeout);

    if (reply == nullptr)
        return connection.getError();

    // The reply's content is not needed: a refusal comes back from send() as null with the error
    // set, so having a reply at all means success.
    connection.library.messageUnref (reply);
    return {};
}
} // namespace quarn::isolation
