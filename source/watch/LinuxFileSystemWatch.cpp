#include "FileSystemWatch.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

// The watch on Linux: inotify, one watch per folder, and an eventfd that ends a wait.

namespace quarn::hosting
{
namespace
{
    // Everything that changes what a folder lists, or the size or time of what it holds; no
    // reads, so that our own copy and fingerprint of a bundle never wake us.
    constexpr juce::uint32 changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE
                                   | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    constexpr juce::uint32 folderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

    juce::String systemWordsFor (int error)
    {
        return juce::String::fromUTF8 (std::strerror (error));
    }

    /** File systems where a change made on another machine sends nothing here (their own
        writes here do): network file systems, FUSE (sshfs, and virtiofs that shares a host's
        folders), and the shared folders of virtual machines. From the kernel's magic.h and the
        file systems' own headers. */
    bool isRemote (long type)
    {
        switch ((unsigned long) type & 0xffffffffUL)
        {
            case 0x6969UL:     // NFS
            case 0x517bUL:     // SMB
            case 0xff534d42UL: // CIFS
            case 0xfe534d42UL: // SMB2
            case 0x65735546UL: // FUSE
            case 0x73757245UL: // Coda
            case 0x5346414fUL: // AFS
            case 0x6b414653UL: // kAFS
            case 0x01021997UL: // 9p
            case 0x00c36400UL: // Ceph
            case 0x564cUL:     // NCP
            case 0x786f4256UL: // VirtualBox shared folders
            case 0x0bd00bd0UL: // Lustre
            case 0x47504653UL: // GPFS
            case 0x13661366UL: // OrangeFS
                return true;

            default:
                return false;
        }
    }

    class LinuxFileSystemWatch final : public FileSystemWatch
    {
    public:
        LinuxFileSystemWatch()
            : notifications (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
              notificationsError (notifications < 0 ? errno : 0),
              wakeup (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
        {
        }

        ~LinuxFileSystemWatch() override
        {
            for (const auto descriptor : { notifications, wakeup })
                if (descriptor >= 0)
                    ::close (descriptor);
        }

        Added watchFolder (const std::string& path) override
        {
            if (notifications < 0)
                return refusal (notificationsError);

            const auto id = ::inotify_add_watch (notifications, path.c_str(), changes | IN_ONLYDIR | IN_EXCL_UNLINK);

            if (id < 0)
                return refusal (errno);

            Added added;
            added.outcome = Added::Outcome::watched;
            added.id = id;
            added.sendsEvents = sendsEvents (id, path);
            return added;
        }

        void unwatchFolder (FolderId folder) override
        {
            remoteFolders.erase (folder);

            if (notifications >= 0)
                ::inotify_rm_watch (notifications, folder); // EINVAL for a watch the kernel ended
        }

        Events wait (int timeoutMillis) override
        {
            // poll() leaves out a negative descriptor: without inotify, only wake() ends a wait,
            // and without an eventfd (none left for the process) nothing does, so the wait
            // ends every moment for its caller to look again.
            std::array<pollfd, 2> descriptors { { { notifications, POLLIN, 0 }, { wakeup, POLLIN, 0 } } };
            Events result;

            if (wakeup < 0 && (timeoutMillis < 0 || timeoutMillis > unwokenWaitMillis))
                timeoutMillis = unwokenWaitMillis;

            if (::poll (descriptors.data(), descriptors.size(), timeoutMillis) <= 0)
                return result; // the time is up, or a signal came: the caller looks again

            if ((descriptors[1].revents & POLLIN) != 0)
            {
                eventfd_t count = 0;
                (void) ::eventfd_read (wakeup, &count);
            }

            if ((descriptors[0].revents & POLLIN) != 0)
                readEvents (result);

            return result;
        }

        void wake() override
        {
            (void) ::eventfd_write (wakeup, 1);
        }

    private:
        static Added refusal (int error)
        {
            Added added;
            added.failure = systemWordsFor (error);

            if (error == ENOENT || error == ENOTDIR)
                added.outcome = Added::Outcome::missing;
            else if (error == ENOSPC || error == EMFILE)
                added.outcome = Added::Outcome::limitReached; // max_user_watches, max_user_instances
            else
                added.outcome = Added::Outcome::failed;

            return added;
        }

        bool sendsEvents (FolderId id, const std::string& path)
        {
            if (const auto known = remoteFolders.find (id); known != remoteFolders.end())
                return ! known->second;

            struct statfs details {};
            const auto remote = ::statfs (path.c_str(), &details) == 0 && isRemote ((long) details.f_type);
            remoteFolders[id] = remote;
            return ! remote;
        }

        void readEvents (Events& result)
        {
            alignas (inotify_event) std::array<char, 64 * 1024> buffer;

            for (;;)
            {
                const auto length = ::read (notifications, buffer.data(), buffer.size());

                if (length <= 0)
                    return; // EAGAIN: all read

                for (ssize_t offset = 0; offset < length;)
                {
                    const auto& event = *reinterpret_cast<const inotify_event*> (buffer.data() + offset);
                    offset += (ssize_t) (sizeof (inotify_event) + event.len);
                    take (event, result);
                }
            }
        }

        void take (const inotify_event& event, Events& result)
        {
            if ((event.mask & IN_Q_OVERFLOW) != 0)
            {
                result.overflowed = true;
                return;
            }

            Event change;
            change.folder = event.wd;
            change.name = event.len > 0 ? std::string (event.name) : std::string();
            change.folderGone = (event.mask & folderGone) != 0;

            if ((event.mask & IN_IGNORED) != 0)
                remoteFolders.erase (event.wd);

            result.events.push_back (std::move (change));
        }

        static constexpr int unwokenWaitMillis = 50;

        const int notifications;
        const int notificationsError;
        const int wakeup;

        /** Whether each watched folder's file system is remote: a statfs() once per folder. */
        std::map<FolderId, bool> remoteFolders;
    };
} // namespace

std::unique_ptr<FileSystemWatch> FileSystemWatch::create()
{
    return std::make_unique<LinuxFileSystemWatch>();
}
} // namespace quarn::hosting
