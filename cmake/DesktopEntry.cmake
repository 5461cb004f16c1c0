# The program's desktop entry, named by the product identifier like its icon, its bus name and the
# notifications' "desktop-entry" hint. Its comment is the sidebar's subtitle in each language of
# the text tables. Written at configure time for the build tree and at install time for the
# prefix installed into, since Exec names the program by its absolute path.
#
# velmorine_write_desktop_entry(<output> <identifier> <program> <localization folder>)

# Included by the install script too, whose policies are older.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/Languages.cmake)
function(velmorine_write_desktop_entry output identifier program localization)
  # English is the default, first; desktop entries name the locale of simplified Chinese zh_CN.
  set(codes ${VELMORINE_LANGUAGES})
  list(REMOVE_ITEM codes en)
  set(comments)
  foreach(code en ${codes})
    file(READ "${localization}/${code}.json" table)
    string(JSON comment GET "${table}" "brand.subtitle")
    if(code STREQUAL "en")
      string(APPEND comments "Comment=${comment}\n")
    elseif(code STREQUAL "zh-Hans")
      string(APPEND comments "Comment[zh_CN]=${comment}\n")
    else()
      string(APPEND comments "Comment[${code}]=${comment}\n")
    endif()
  endforeach()
  file(WRITE "${output}.new" "[Desktop Entry]
Type=Application
Name=Velmorine
${comments}Icon=${identifier}
TryExec=${program}
Exec=\"${program}\"
Terminal=false
StartupNotify=true
StartupWMClass=Velmorine
Categories=Network;InstantMessaging;FileTransfer;
X-GNOME-UsesNotifications=true
")
  file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
  file(REMOVE "${output}.new")
endfunction()
cmake_policy(POP)
