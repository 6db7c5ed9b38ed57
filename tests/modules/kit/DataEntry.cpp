// An add-on whose "create_module" is a data object, not code.
extern "C" {

void* create_module[4] = { nullptr, nullptr, nullptr, nullptr };
}
