// Precompiled header shared by every Korvu target (Qt Core only, so every target can reuse it).
#pragma once
#ifdef __cplusplus
#include <QtCore/QtCore>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>
#endif
