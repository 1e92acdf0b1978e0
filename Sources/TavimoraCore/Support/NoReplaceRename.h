#pragma once

namespace tavimora {

// Tests only: OwnFolder::moveTo sees `error` as the kernel's answer to its no-replace rename, as on a file
// system that refuses it (NFS, several FUSE ones); 0 goes back to asking the kernel.
void answerNoReplaceRenameWith(int error);

}
