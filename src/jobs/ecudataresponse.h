#pragma once
#include <QByteArray>
#include <QObject>

// The reply message of one raw serial exchange; byte 0 is the first reply byte after the echo.
class EcuDataResponse : public QObject
{
    Q_OBJECT
public:
    explicit EcuDataResponse(QObject *parent = nullptr) : QObject(parent) {}

    void setData(const QByteArray &data) { m_data = data; }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};
