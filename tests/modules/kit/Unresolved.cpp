// An add-on that calls a function no library defines, so binding every symbol at load fails.
class NEntry;
class NView;

extern "C" {

void kit_function_defined_nowhere();

NView* create_module(NEntry*)
{
    kit_function_defined_nowhere();
    return nullptr;
}
}
