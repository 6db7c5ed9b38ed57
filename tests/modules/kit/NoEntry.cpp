// An add-on that loads but has no entry function.
extern "C" {

int kit_no_entry_value = 1;

int kit_no_entry_function()
{
    return kit_no_entry_value;
}
}
