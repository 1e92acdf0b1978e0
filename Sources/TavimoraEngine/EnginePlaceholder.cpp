// Keeps the engine library non-empty until its first objects land.
namespace tavimora {
int engineVersion() { return 1; }
}
