// Adds every certificate of one file to the machine's store of trusted
// publishers, so that drivers signed by them install without questions.
// Prints nothing; the exit code is 0 when at least one certificate was added.

#include "preinstall/CertificateFile.h"
#include "preinstall/CertificateStore.h"

namespace {

int run(int argc, char** argv)
{
    if (argc != 2)
        return 1;

    const auto store = Preinstall::CertificateStore::openForWriting(
        Preinstall::CertificateStore::machineFolder());
    if (!store)
        return 1;

    Preinstall::CertificateFile file;
    if (!file.open(argv[1]))
        return 1;

    // A certificate that cannot be added does not stop the others.
    int added = 0;
    for (const auto& certificate : file.certificates()) {
        if (store->add(certificate))
            ++added;
    }
    return added > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (...) {
        return 1;
    }
}
