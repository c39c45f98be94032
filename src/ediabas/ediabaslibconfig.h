#pragma once
#include <QString>

// The connection keys of EdiabasLib.config beside the loaded EdiabasLib api64.dll. Holds no state:
// every call finds and reads the file anew. Reads answer an empty text when anything is missing;
// writes answer true or false with the failure in the optional error text, and change only the
// characters of the element they set.
class EdiabasLibConfig
{
public:
    enum InterfaceType
    {
        Unknown = 0,
        StdObd = 1,
        Enet = 2
    };

    // "<folder of the loaded api64.dll>/EdiabasLib.config", or empty when no library is loaded.
    QString configPath() const;
    // EdiabasLib is the loaded implementation and its file exists.
    bool isAvailable() const;

    QString readValue(const QString &key) const;
    InterfaceType interfaceType() const;
    // "STD:OBD" or "ENET" by kind; the stored text for any other value.
    QString interfaceName() const;
    QString obdComPort() const;
    QString enetRemoteHost() const;
    // "STD:OBD" for 1, "ENET" for 2, a null text otherwise.
    static QString interfaceTypeName(int type);

    bool setInterface(int type, QString *error = nullptr);
    bool setObdComPort(const QString &port, QString *error = nullptr);
    bool setEnetRemoteHost(const QString &host, QString *error = nullptr);
    bool writeKey(const QString &key, const QString &value, QString *error = nullptr);

    // Sets (or, with a null value, removes) the key's element in the file's text (its byte view).
    // An existing element keeps everything but its value's characters; a new one is plain ASCII
    // behind <appSettings>, so any encoding survives. Refused when the text stops being XML before
    // an element of the key was found.
    static bool writeValue(QString &text, const QString &key, const QString &value, QString *error = nullptr);
    // Raw value (between the quotes) of the first <add> element whose key attribute matches without
    // regard to case, found by an XML reader (attributes in any order, either quote, comments
    // skipped); start and end receive the element's position. Empty when none matches.
    static QString findAddElement(const QString &text, const QString &key, qsizetype *start = nullptr,
                                  qsizetype *end = nullptr);
    // Kind of a stored Interface value.
    static InterfaceType typeOf(const QString &value);
};
