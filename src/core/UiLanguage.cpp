/*
 * Keeps the program-wide language in one atomic; relaxed order suffices, as no other data is
 * published through it.
 */
#include "core/UiLanguage.h"

#include <atomic>

namespace {
std::atomic<Language> g_language{Language::Chinese};
}

Language GetUiLanguage()
{
    return g_language.load(std::memory_order_relaxed);
}

void SetUiLanguage(Language language)
{
    g_language.store(language, std::memory_order_relaxed);
}
