#pragma once
// File accesses as the ordinary user "nobody" while in scope, so that permissions count when the
// tests run as root (the group bits then still apply: folders need group r-x).
#include <sys/fsuid.h>
#include <unistd.h>

class AsNobody
{
public:
    AsNobody() : m_previous(::geteuid() == 0 ? int(::setfsuid(65534)) : -1) {}
    ~AsNobody()
    {
        if (m_previous >= 0)
            ::setfsuid(uid_t(m_previous));
    }
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;

private:
    int m_previous;
};
