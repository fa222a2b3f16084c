# The few tests that take seconds in a normal build and 20 s or more under the sanitizers carry the label "slow",
# so `ctest -LE slow` gives a quick round while working. The lists of found tests come from
# the GoogleTest discovery read before this file; names that are gone are passed over.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(KELDOR_SLOW_TESTS
  CliWrappedSize.AnEntryPastFourGiBWithoutZip64IsTakenWhole
  DeepRecovery.PicksDecodingUpAgainAfterTheDamage
  RepairRawCopy.Zip64ArchivesRepairIntoValidZip64Archives
  TolerantInflate.DamageInsideABlockLosesLittle
  TolerantInflateStop.StopsAtOnceWhereverTheWorkIs
  SilentDamage.DeepRecoveryPicksUpAfterABitFlippedInTextWithNewMatter
  WrappedSizes.AStoredEntryPastFourGiBIsFoundWholeByItsCrc
  Zip64Write.MoreThan65535EntriesAndDeletingBackBelow)
set(found ${engine_tests_TESTS} ${operations_tests_TESTS} ${app_tests_TESTS}
          ${platform_tests_TESTS} ${cli_tests_TESTS})
foreach(name IN LISTS KELDOR_SLOW_TESTS)
  if(name IN_LIST found)
    set_tests_properties(${name} PROPERTIES LABELS slow)
  endif()
endforeach()
cmake_policy(POP)
