#pragma once
// Keldor's strings hold UTF-8 and Qt's hold UTF-16: the one way between the two.

#include "app/String.h"

#include <QString>

inline QString ToQt(const String& text)
{
    return QString::fromUtf8(text.c_str(), text.Length());
}

inline String FromQt(const QString& text)
{
    return String(text.toUtf8().toStdString());
}
