/*
 * Hands out one process-wide instance, created on first call and never deleted.
 */
#include "jobs/korvuglobaldata.h"

KorvuGlobalData *KorvuGlobalData::instance()
{
    static KorvuGlobalData *const data = new KorvuGlobalData;
    return data;
}
