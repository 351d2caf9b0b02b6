# The installation (cmake --install <build> --prefix <P>) and the Debian package (cpack in the
# build folder):
#   P/lib/miravok-fp/    DriverFiscalPrinterX4, MiravokFPAxX4_BG.so and the component runtime
#                        libfp_comrt.so, side by side: each finds the runtime beside itself
#                        (RUNPATH $ORIGIN), wherever the folder is copied;
#   P/bin/DriverFiscalPrinterX4           starts the program from a program folder of the
#                        user's own (packaging/DriverFiscalPrinterX4);
#   P/share/applications/DriverFiscalPrinterX4.desktop   the desktop entry;
#   P/include/miravok-fp/ComClient.h      the runtime's C interface for clients.
# The printer model is installed only when asked for: --component printermodel (tests).
set(FP_INSTALL_DIR lib/miravok-fp)
# In the build folder they also look beside themselves first, so the three files copied
# out of build/.../bin together work without the build folder too.
set_target_properties(DriverFiscalPrinterX4 MiravokFPAxX4_BG fp_comrt printer_model
                      PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_RPATH "$ORIGIN")
install(TARGETS DriverFiscalPrinterX4 RUNTIME DESTINATION ${FP_INSTALL_DIR})
install(TARGETS MiravokFPAxX4_BG fp_comrt LIBRARY DESTINATION ${FP_INSTALL_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/DriverFiscalPrinterX4 DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/DriverFiscalPrinterX4.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/platform/com/ComClient.h DESTINATION include/miravok-fp)
install(TARGETS printer_model RUNTIME DESTINATION ${FP_INSTALL_DIR} COMPONENT printermodel EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME miravok-fp)
set(CPACK_PACKAGE_VENDOR Miravok)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Fiscal printer driver: receipt-file tray program and automation library")
set(CPACK_PACKAGE_DESCRIPTION
    "DriverFiscalPrinterX4 prints the receipt files that a point-of-sale program drops into a folder;\n\
MiravokFPAxX4_BG.so is the automation library that point-of-sale programs call directly, with its\n\
component runtime libfp_comrt.so and the runtime's C header.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "MiravokFP maintainers <maintainers@miravok.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the files link (Qt 6, libudev, the C and C++ libraries) come from
# dpkg-shlibdeps; the platform plugin that Qt loads at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
