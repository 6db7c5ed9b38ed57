/*
 * Copies a picture member by member, its recorded operations included, and reports how many it
 * holds.
 */
#include "interface/PictureOps.h"

#include <nelk/picture.h>

NPicture::NPicture() = default;
NPicture::NPicture(const NPicture& other) = default;
NPicture& NPicture::operator=(const NPicture& other) = default;
NPicture::~NPicture() = default;

int32 NPicture::CountOperations() const
{
    return int32(operations.size());
}
