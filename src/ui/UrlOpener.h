#pragma once

#include <functional>

#include <QDesktopServices>
#include <QUrl>

// How the window opens a web page (a miner's homepage, the download page). Tests replace
// it so that nothing leaves the machine; the program hands the address to the desktop.
using UrlOpener = std::function<void(const QUrl &)>;

inline UrlOpener SystemUrlOpener()
{
    return [](const QUrl &url) { QDesktopServices::openUrl(url); };
}
