#pragma once

#include "HttpResponseReader.h"

#include <QByteArray>
#include <QList>
#include <QNetworkCookieJar>
#include <QUrl>

// IdHTTP1's cookies: QNetworkCookieJar's rules, within the limits that a careful browser keeps
// (RFC 6265 section 6.1 as the floor), so that a server cannot make the client hold and send back
// more than that.
class CookieJar : public QNetworkCookieJar
{
public:
    // One Set-Cookie value (name, value and attributes) longer than this is refused.
    static constexpr qsizetype maxCookieBytes = 4096;
    // Cookies held for one server; the oldest go first.
    static constexpr qsizetype maxCookiesPerServer = 50;
    // The Cookie field of a request, so that its line stays within the line limit that the
    // client itself sets a server's lines (and the request within its head limit). 50 cookies of
    // 4,096 bytes would not fit.
    static constexpr qsizetype maxFieldBytes =
            HttpReaderLimits{}.maxLineLength - qsizetype(sizeof "Cookie: ") + 1;

    // Takes the cookies of a response's Set-Cookie values, received for url.
    void store(const QList<QByteArray> &setCookieValues, const QUrl &url);
    // The Cookie field for a request to url: the cookies held for it (longer paths first, then
    // older ones) joined with "; ", leaving out any that would make it longer than maxFieldBytes;
    // empty when none are held.
    QByteArray field(const QUrl &url) const;

protected:
    // Refuses as well a name or value with control characters, and a Domain attribute other than
    // the address itself for a server named by its address.
    bool validateCookie(const QNetworkCookie &cookie, const QUrl &url) const override;

private:
    // Drops expired cookies held for host, then the oldest while more than the limit are held.
    void keepWithinLimit(const QString &host);
};
