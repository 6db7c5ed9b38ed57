// The words for statuses, and the ABI this library was built as.
#include <nelk/status.h>
#include <nelk/version.h>

// Neither function keeps state: one returns the ABI number compiled into the library, the other
// picks a phrase for a status with a single switch. The phrases are string literals, so a caller
// may keep the pointer and must not free it.
uint32 nelk_abi_version()
{
    return N_ABI_VERSION;
}

// The result is never null, whatever value comes in, so it can go straight into a message. Phrases
// start in lower case and have no full stop, to fit inside a sentence.
const char* status_text(status_t status)
{
    switch (status) {
    case N_OK:
        return "no error";
    case N_ERROR:
        return "an error";
    case N_BAD_VALUE:
        return "a bad value";
    case N_NO_MEMORY:
        return "out of memory";
    case N_ENTRY_NOT_FOUND:
        return "not found";
    case N_NOT_A_DIRECTORY:
        return "not a folder";
    case N_FILE_EXISTS:
        return "already there";
    case N_BAD_IMAGE_ID:
        return "no such image";
    case N_MISSING_SYMBOL:
        return "a symbol is missing";
    case N_TIMED_OUT:
        return "timed out";
    case N_INTERRUPTED:
        return "interrupted";
    case N_NO_INIT:
        return "not set up";
    case N_BAD_TYPE:
        return "of the wrong type";
    case N_NAME_NOT_FOUND:
        return "no such name";
    case N_NOT_ALLOWED:
        return "not allowed";
    case N_MISMATCHED_VALUES:
        return "values that do not match";
    case N_BAD_INDEX:
        return "a bad index";
    case N_IS_A_DIRECTORY:
        return "a folder";
    case N_BAD_HANDLER:
        return "no such handler";
    case N_NOT_SUPPORTED:
        return "not supported";
    case N_NOT_AN_ADD_ON:
        return "not an add-on";
    case N_ABI_MISMATCH:
        return "built for another version of the kit's ABI";
    case N_LOAD_FAILED:
        return "refused by the dynamic loader";
    case N_WOULD_BLOCK:
        return "the queue is full";
    case N_DECLINED:
        return "declined";
    // A code with no case of its own ends here, so a new status reads as unknown until it gets
    // one.
    default:
        return "unknown status";
    }
}
