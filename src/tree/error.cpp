/*
 * Puts a TreeError into words for whoever reads the message. The kind decides which other field is
 * read, if any: io, id, text or length. The stream operator prints the same sentence.
 */
#include "tree/error.h"

namespace tarnel::tree {

std::string TreeError::to_string() const {
  switch (kind) {
    case TreeErrorKind::Io:
      return io.message();
    case TreeErrorKind::Missing:
      return "The store has no block named " + id.to_hex() + ".";
    case TreeErrorKind::Mismatch:
      return "The block stored as " + id.to_hex() + " is not what that name stands for.";
    case TreeErrorKind::Corrupt:
      // The text is a fragment without a capital or full stop: "an entry is empty" becomes
      // "Damaged data: an entry is empty."
      return "Damaged data: " + std::string(text) + ".";
    case TreeErrorKind::Unordered:
      return "The keys are not in order, or one is there twice.";
    case TreeErrorKind::KeyTooLong:
      // Gives the refused length beside the limit, so the reader can see how far over it is.
      return "A path of " + std::to_string(length) + " bytes is longer than the tree can hold (" +
             std::to_string(kMaxKeyLen) + " bytes).";
    case TreeErrorKind::EntryTooLarge:
      return "An entry of " + std::to_string(length) +
             " bytes is larger than the tree can hold (" + std::to_string(kMaxLeafValueLen) +
             " bytes).";
    case TreeErrorKind::TooDeep:
      return "The tree has more levels than a tree can have.";
    case TreeErrorKind::TooManyVersions:
      return "The clash has more versions in it than one entry can hold.";
    case TreeErrorKind::TermsNotOne:
      return "These terms do not add up to one version of a file.";
    case TreeErrorKind::NothingToUndo:
      return "There is nothing to undo.";
    case TreeErrorKind::NothingToRedo:
      return "There is nothing to redo: the last thing done was not an undo.";
    case TreeErrorKind::ChangedMeanwhile:
      return "Something else was done here in the meantime.";
    case TreeErrorKind::NotSent:
      return "The server did not send the block named " + id.to_hex() + " as it was asked for.";
  }
  // Every case above returns, so only a kind outside the listed values gets here; it is reported
  // as damage instead of running off the end of the function.
  return "Damaged data: unknown error.";
}

std::ostream& operator<<(std::ostream& out, const TreeError& error) {
  return out << error.to_string();
}

}  // namespace tarnel::tree
