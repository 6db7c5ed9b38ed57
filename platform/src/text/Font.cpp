/*
 * Answers a font's questions by passing its family, style and size to the text engine. Until the
 * engine is ready, names come back as stored and measurements as zero, so the same call can answer
 * differently later. WaitForFonts waits for the set-up to end, up to its timeout.
 */
#include "text/FontAccess.h"

#include <cstring>

using nelk::detail::FontAccess;
using nelk::detail::ReadyEngine;

// The size is stored unchecked, unlike in SetSize; InitCheck reports a bad one.
NFont::NFont(const char* family, const char* style, float size)
    : family(family ? family : "")
    , style(style ? style : "")
    , size(size)
{
}

void NFont::SetFamilyAndStyle(const char* new_family, const char* new_style)
{
    family = new_family ? new_family : "";
    style = new_style ? new_style : "";
}

status_t NFont::SetSize(float new_size)
{
    if (!is_usable_font_size(new_size))
        return N_BAD_VALUE;
    size = new_size;
    return N_OK;
}

const char* NFont::Family() const
{
    // Check's status is ignored, since it fills in the name before it looks at the size. The
    // stored name, returned otherwise, lasts only until the family changes.
    const char* found = nullptr;
    if (auto* engine = ReadyEngine())
        engine->Check(FontAccess::RequestOf(*this), &found, nullptr);
    return found ? found : family.c_str();
}

const char* NFont::Style() const
{
    const char* found = nullptr;
    if (auto* engine = ReadyEngine())
        engine->Check(FontAccess::RequestOf(*this), nullptr, &found);
    return found ? found : style.c_str();
}

status_t NFont::InitCheck() const
{
    if (!FontAccess::HasUsableSize(*this))
        return N_BAD_VALUE;
    status_t status;
    auto* engine = ReadyEngine(&status);
    return engine ? engine->Check(FontAccess::RequestOf(*this), nullptr, nullptr) : status;
}

status_t NFont::WaitForFonts(bigtime_t timeout)
{
    return nelk::detail::WaitForEngine(timeout);
}

float NFont::StringWidth(const char* utf8) const
{
    // Empty text or a bad size returns before ReadyEngine, so it starts no set-up.
    if (!utf8 || !*utf8 || !FontAccess::HasUsableSize(*this))
        return 0;
    auto* engine = ReadyEngine();
    return engine ? engine->Width(FontAccess::RequestOf(*this), utf8, std::strlen(utf8)) : 0;
}

void NFont::GetHeight(font_height* height) const
{
    if (!height)
        return;
    *height = {};
    if (!FontAccess::HasUsableSize(*this))
        return;
    if (auto* engine = ReadyEngine())
        engine->Height(FontAccess::RequestOf(*this), height);
}
