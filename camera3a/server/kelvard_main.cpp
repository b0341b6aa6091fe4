// kelvard, the camera 3A server: serves one camera device, named as its only free argument,
// over the camera client mailboxes until a client's RELEASE asks it to end. Auto focus comes
// from the auto-focus library libfocusrig_2.0, whose operations are bound here, as are the
// camera entities the HAL core reaches through records.
#include <cstdio>

#include "fw_focus.h"
#include "fw_manager.h"
#include "hal_entities.h"
#include "icam_cmdline.h"
#include "icam_core.h"
#include "icam_msg.h"

#ifndef KELVARD_BUILD_CONFIG
#define KELVARD_BUILD_CONFIG "unknown"
#endif

int main(int argc, char** argv)
{
    (void)clp_init(&main_record); // registering the fixed option table always succeeds
    if (clp_parser(argc, argv) != 0)
        return 0;
    if (clp_opts.bits & CLP_OPTION_MANIFEST) {
        printf("MANIFEST: built %s %s\n", __DATE__, __TIME__);
        printf("MANIFEST: account %s\n", "zjx-build");
        printf("MANIFEST: configuration %s\n", KELVARD_BUILD_CONFIG);
        fflush(stdout);
    }
    const fw_focus_library focus{auto_focus_create, auto_focus_delete, auto_focus_control,
        auto_focus_process, auto_focus_status, auto_focus_mknote, auto_focus_store,
        auto_focus_restore, auto_focus_version};
    mng_set_focus_library(&focus);
    hal_entities_bind();
    // The program returns 0 whatever the loop's result, which the loop has logged.
    (void)icam_main_loop(clp_opts.device ? clp_opts.device : ICAM_DEFAULT_DEVICE);
    return 0;
}
