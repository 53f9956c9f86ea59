// JUCE's Linux launcher runs the address through /bin/sh, so a page-chosen
// address could run commands. xdg-open is started here directly, with the
// address as its one argument.
#include "BrowserLauncher.h"
#include "CallerOrigin.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

bool isOpenableWebAddress (const juce::String& address)
{
    if (address.length() > 8192 || address.containsAnyOf (juce::String::charToString (0) + "\r\n\t \"'`\\<>"))
        return false;

    const juce::URL url (address);
    const auto scheme = url.getScheme();

    if ((scheme != "http" && scheme != "https") || originOf (address).isEmpty())
        return false;

    return url.getDomain().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]");
}

void launchDefaultBrowser (const juce::String& address)
{
    const std::string argument = address.toStdString();
    const char* argv[] = { "xdg-open", argument.c_str(), nullptr };
    pid_t launcher = 0;

    if (posix_spawnp (&launcher, "xdg-open", nullptr, nullptr, const_cast<char**> (argv), environ) == 0)
        std::thread ([launcher] { waitpid (launcher, nullptr, 0); }).detach(); // reap it; never wait on the message thread
}
