/*
 * Pins the command table row by row: the name at each position, whether the command runs inline or
 * as a task, and which of the two function pointers is set. The expected names and the inline set
 * are written out by hand here, so a change to the table needs the same change in this test.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

namespace quillora::app {
namespace {

TEST(CommandTable, TwentyNineNamesInOrderEightOfThemInline) {
    // Compared by index, so swapping two commands fails even if both are still present.
    const char* names[] = {
        "native_file_capabilities",
        "native_begin_file_operation",
        "native_select_save_target",
        "native_commit_save",
        "native_cancel_file_operation",
        "native_pick_images",
        "native_read_selected_image",
        "native_print_capabilities",
        "native_select_print_settings",
        "native_commit_print",
        "native_cancel_print",
        "native_lan_capabilities",
        "native_lan_begin",
        "native_lan_discover",
        "native_lan_manual_target",
        "native_lan_probe",
        "native_lan_cancel",
        "native_export_capabilities",
        "native_export_begin",
        "native_export_prepare",
        "native_export_status",
        "native_export_present",
        "native_export_cancel",
        "native_share_capabilities",
        "native_share_begin",
        "native_share_prepare",
        "native_share_status",
        "native_share_present",
        "native_share_cancel",
    };
    // Only membership counts here, not order. No export or share command is in the set, so all of
    // those must be tasks.
    const std::set<std::string> inline_names = {"native_file_capabilities",     "native_begin_file_operation",
                                                "native_cancel_file_operation", "native_read_selected_image",
                                                "native_print_capabilities",    "native_cancel_print",
                                                "native_lan_capabilities",      "native_lan_cancel"};
    const auto& table = command_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, names[i]);
        // Comparing two truth values catches both mistakes: a listed command that is not inline,
        // and an inline one that is not listed.
        EXPECT_EQ(table[i].kind == CommandKind::Inline, inline_names.contains(names[i])) << names[i];
        // A row carries the body of its own arm only.
        if (table[i].kind == CommandKind::Inline) {
            EXPECT_NE(table[i].run_inline, nullptr) << names[i];
            // The unused pointer must be null.
            EXPECT_EQ(table[i].run_task, nullptr) << names[i];
        } else {
            EXPECT_NE(table[i].run_task, nullptr) << names[i];
            EXPECT_EQ(table[i].run_inline, nullptr) << names[i];
        }
    }
}

}  // namespace
}  // namespace quillora::app
