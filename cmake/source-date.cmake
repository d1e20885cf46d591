# The time that the packages give every member, so that each build of one
# source makes the same bytes, whoever builds it, wherever and whenever: the
# date of the newest entry in packaging/changelog, as Debian takes it, the
# same for a git checkout and for the source release, which has no .git.
# SOURCE_DATE_EPOCH, when the builder sets it, wins.
function(zeq_source_date result source_dir)
    # " -- Maintainer <address>  Thu, 24 Dec 2026 12:00:00 +0000"
    file(STRINGS ${source_dir}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
    set(date_pattern ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) \\+0000$")
    if(NOT trailer MATCHES "${date_pattern}")
        message(FATAL_ERROR "packaging/changelog: no date in UTC (+0000) in its newest entry")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(clock ${CMAKE_MATCH_4}*3600+${CMAKE_MATCH_5}*60+${CMAKE_MATCH_6})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    # Days since 1970-01-01 in the proleptic Gregorian calendar, counted
    # from March so that a leap day falls at the end of the year.
    math(EXPR month "${month} + 1")
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
    endif()
    math(EXPR march_month "(${month} + 9) % 12")
    math(EXPR day_of_year "(153 * ${march_month} + 2) / 5 + ${day} - 1")
    math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400 + ${day_of_year} - 719468")
    math(EXPR epoch "${days} * 86400 + ${clock}")
    set(${result} ${epoch} PARENT_SCOPE)
endfunction()
