// The screen-saver module: the saver view is added here as it is built.
namespace tavimora {
int saverModuleVersion()
{
    return 1;
}
}
