#pragma once
#include <QString>
#include <optional>

class QWidget;

// Asks the user for a job argument, modally; nullopt when cancelled. The plot window's
// "Job parameters" uses it unless another editor was set.
std::optional<QString> promptJobArgument(QWidget *parent, const QString &argument);
