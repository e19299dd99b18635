#include "CookieJar.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkCookie>

namespace {

bool hasControlCharacter(const QByteArray &text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return true;
    }
    return false;
}

// Whether a cookie of this (normalised) domain goes to host: a host-only cookie to its own host,
// a domain cookie (leading dot) to the domain and every host below it.
bool domainMatches(const QString &domain, const QString &host)
{
    if (!domain.startsWith(u'.'))
        return domain.compare(host, Qt::CaseInsensitive) == 0;
    return host.compare(QStringView(domain).sliced(1), Qt::CaseInsensitive) == 0
           || host.endsWith(domain, Qt::CaseInsensitive);
}

} // namespace

bool CookieJar::validateCookie(const QNetworkCookie &cookie, const QUrl &url) const
{
    if (hasControlCharacter(cookie.name()) || hasControlCharacter(cookie.value()))
        return false;
    // A Domain attribute widens a cookie to the hosts below a name; an address stands for itself
    // alone (RFC 6265 section 5.1.3), so ".0.0.1" must not reach 127.0.0.1 or 10.0.0.1.
    const QHostAddress address(url.host());
    if (!address.isNull() && QHostAddress(cookie.domain()) != address)
        return false;
    return QNetworkCookieJar::validateCookie(cookie, url);
}

void CookieJar::store(const QList<QByteArray> &setCookieValues, const QUrl &url)
{
    QList<QNetworkCookie> cookies;
    for (const QByteArray &value : setCookieValues) {
        if (value.size() <= maxCookieBytes)
            cookies += QNetworkCookie::parseCookies(value);
    }
    if (cookies.isEmpty())
        return;
    setCookiesFromUrl(cookies, url);
    keepWithinLimit(url.host());
}

void CookieJar::keepWithinLimit(const QString &host)
{
    QList<QNetworkCookie> cookies = allCookies();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qsizetype held = 0;
    for (auto it = cookies.begin(); it != cookies.end();) {
        if (!domainMatches(it->domain(), host)) {
            ++it;
        } else if (!it->isSessionCookie() && it->expirationDate() < now) {
            it = cookies.erase(it);
        } else {
            ++held;
            ++it;
        }
    }
    // The jar keeps them in the order they were last set: the oldest come first.
    for (auto it = cookies.begin(); held > maxCookiesPerServer && it != cookies.end();) {
        if (domainMatches(it->domain(), host)) {
            it = cookies.erase(it);
            --held;
        } else {
            ++it;
        }
    }
    setAllCookies(cookies);
}

QByteArray CookieJar::field(const QUrl &url) const
{
    QByteArray field;
    for (const QNetworkCookie &cookie : cookiesForUrl(url)) {
        const QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
        const qsizetype separator = field.isEmpty() ? 0 : 2;
        if (field.size() + separator + pair.size() > maxFieldBytes)
            continue;
        if (separator)
            field += "; ";
        field += pair;
    }
    return field;
}
